/*
 * Tests how the machine GUID is obtained: copied from a registry value, recovered from a profile
 * file under the app-data folder, or derived as the MD5 of the MAC address followed by the disk
 * identity (the processor brand takes the disk's place in one old-profile case). Each test spawns
 * this program as a child in one of two modes. The child replaces the identity environment seam
 * with fakes that read hardware and folders from VELMORA_TEST_* variables, note each hardware read
 * in a shared log and write the result to an output file. The parent then checks that result, both
 * registry hives, the profile bytes and the number of logged reads. SharedBlockTest holds the
 * named shared block in the parent so that children coordinate through it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/machine_identity/machine_guid.h"
#include "base/registry.h"
#include "base/text_encoding.h"
#include "install/install_context.h"
#include "os/child_process.h"
#include "os/named_objects.h"
#include "os/paths.h"
#include "os/profile.h"
#include "os/text.h"
#include "registry_sandbox.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace base::tolq_guid;

// Evaluated once during static initialisation; the result is not read anywhere in this file.
const bool kSandbox = test_support::UseRegistrySandbox();

// --- The child side: hardware and folders from the environment ---

std::string Env(const char* name) {
  // An unset variable and an empty one both come back as "", so callers treat them the same.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void Note(const std::string& line) {
  // The log is opened in append mode, so every child of one test adds to the same file and
  // HardwareReads counts across runs.
  const std::string path = Env("VELMORA_TEST_HW_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::binary | std::ios::app) << line << "\n";
}

bool FakeMac(std::span<std::uint8_t, 6> mac) {
  Note("mac");
  // Set only for a child that must stall partway through computing and keep the shared block in
  // its computing state.
  if (!Env("VELMORA_TEST_HW_BLOCK").empty()) {
    // Mark the block as being computed for the parent, then never finish.
    const auto started = os::NamedEvent::Create(os::Utf8ToUtf16(Env("VELMORA_TEST_HW_BLOCK")), true,
                                                false, os::ObjectSecurity::kDefault);
    // The event has the name the parent created and is waiting on, so setting it tells the parent
    // that computation has begun.
    started.object.Set();
    const auto never =
        os::NamedEvent::Create(os::Utf8ToUtf16(Env("VELMORA_TEST_HW_BLOCK") + "-never"), true,
                               false, os::ObjectSecurity::kDefault);
    // Nothing ever sets this second event, so the child blocks here until the parent kills it.
    never.object.Wait(os::kInfiniteWait);
  }
  const std::string text = Env("VELMORA_TEST_MAC");
  // Reads two hex digits per byte, so the variable needs at least twelve; "3c7c3faabbcc" gives
  // 0x3c first and 0xcc last.
  for (std::size_t i = 0; i < 6; ++i) {
    mac[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  }
  return true;
}

bool FakeDisk(DiskIdentity& identity) {
  Note("disk");
  const std::string text = Env("VELMORA_TEST_DISK");  // serial|model|firmware
  // The identity is reset first, so an empty variable reports an unreadable disk with no leftover
  // fields.
  identity = DiskIdentity{};
  if (text.empty()) return false;
  const auto first = text.find('|');
  // "WD-123|WDC WD10|01.01A01" splits into serial "WD-123", model "WDC WD10" and firmware
  // "01.01A01".
  const auto second = text.find('|', first + 1);
  identity.serial = text.substr(0, first);
  identity.model = text.substr(first + 1, second - first - 1);
  identity.firmware = text.substr(second + 1);
  identity.read = true;
  return true;
}

std::string FakeCpu() {
  Note("cpu");
  return Env("VELMORA_TEST_CPU");
}

bool AlwaysNt() {
  return true;
}

// Always returns a value, which is the empty string when the variable is unset; it never returns
// nullopt.
std::optional<std::string> FakeAppData() {
  return Env("VELMORA_TEST_APPDATA");
}

os::Seam<IdentityEnvironment>::Override UseFakeEnvironment() {
  IdentityEnvironment environment;
  environment.is_nt_platform = &AlwaysNt;
  environment.primary_mac = &FakeMac;
  environment.disk_identity = &FakeDisk;
  environment.cpu_brand = &FakeCpu;
  environment.app_data_folder = &FakeAppData;
  // The wait is overridden only when the variable is given; the "impatient" child sets it to 100
  // ms.
  if (const std::string wait = Env("VELMORA_TEST_WAIT_MS"); !wait.empty()) {
    environment.compute_wait_ms = static_cast<std::uint32_t>(std::stoul(wait));
  }
  return {IdentityEnvironmentSeam(), environment};
}

int WriteResult(const std::string& value) {
  // Truncates the output file, and returns 0 so that the child's exit code is the 0 the parent
  // expects.
  std::ofstream(Env("VELMORA_TEST_OUT"), std::ios::binary | std::ios::trunc) << value;
  return 0;
}

VELMORA_TEST_CHILD(tolq_guid) {
  const auto fake = UseFakeEnvironment();
  // The product name is unique to the test, which keeps the registry values it reads and writes
  // apart from those of other runs.
  InstallContext::Instance().Init(os::Utf8ToUtf16(Env("VELMORA_TEST_PRODUCT")));
  const std::string first = GetTolqGuid();
  // A second call must give the same value; exit code 3 makes the parent's exit-code check fail.
  if (GetTolqGuid() != first) return 3;
  return WriteResult(first);
}

VELMORA_TEST_CHILD(machine_guid_hex) {
  const auto fake = UseFakeEnvironment();
  // This mode skips InstallContext initialisation and only asks for the hardware-derived value
  // that is coordinated through the shared block.
  return WriteResult(MachineGuidHex());
}

// --- The parent side ---

constexpr char kMac[] = "3c7c3faabbcc";
constexpr char kOtherMac[] = "0a0b0c0d0e0f";
constexpr char kDisk[] = "WD-123|WDC WD10|01.01A01";
constexpr char kOtherDisk[] = "S3NJ|Samsung SSD|SVT01";
constexpr char kCpu[] = "Intel(R) Core(TM) i7";
constexpr char kStoredGuid[] = "00112233445566778899aabbccddeeff";

std::string DiskSeed(const std::string& disk) {
  // Drops the separators, so "WD-123|WDC WD10|01.01A01" becomes "WD-123WDC WD1001.01A01", the disk
  // part of the seed.
  std::string seed = disk;
  seed.erase(std::remove(seed.begin(), seed.end(), '|'), seed.end());
  return seed;
}

struct Hardware {
  std::string mac = kMac;
  // An empty disk string makes FakeDisk report an unreadable disk.
  std::string disk = kDisk;  // empty: no disk identity
  std::string cpu = kCpu;
};

std::string Profile(const std::string& guid, const std::string& mac_hash,
                    const std::string& disk_hash, const std::string& cpu_hash, bool current) {
  // Lines end in CRLF; config5=1 is written only for the current format, so omitting it builds an
  // old-format profile.
  return "[Profile]\r\nconfig1=" + guid + "\r\nconfig2=" + mac_hash + "\r\nconfig3=" + disk_hash +
         "\r\nconfig4=" + cpu_hash + "\r\n" + (current ? "config5=1\r\n" : "");
}

std::string HashesProfile(const std::string& guid, const Hardware& hw) {
  // The profile expected after a write: an MD5 of each hardware part, and an empty hash for a
  // missing disk or processor brand.
  return Profile(guid, Md5HexLower(hw.mac), hw.disk.empty() ? "" : Md5HexLower(DiskSeed(hw.disk)),
                 hw.cpu.empty() ? "" : Md5HexLower(hw.cpu), true);
}

class MachineGuidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appdata_ = (fs::path(folder_.path()) / "appdata").string();
    fs::create_directories(appdata_);
    profile_ = (fs::path(appdata_) / "Quorlen" / "RuruRedade" / "GlobalMgr.db").string();
    // A product of its own keeps this test's values apart in a shared registry.
    product_ = os::Utf8ToUtf16(test_support::UniqueName("VelmoraTest"));
    InstallContext context;
    context.Init(product_);
    // A local context, so the key is computed without initialising the shared Instance() in the
    // parent.
    key_ = context.RegistryKey(ComponentId::kClient);
  }
  void TearDown() override {
    // Removes the whole product tree from both hives, not only the client key that ClearRegistry
    // deletes.
    for (const auto root : {kHkeyLocalMachine, kHkeyCurrentUser}) {
      test_support::DeleteRegistryTree(root, u"SOFTWARE\\Quorlen\\" + product_);
    }
  }

  void ClearRegistry() {
    // The profile file is left in place, so the next run has to fall back to it or to the
    // hardware.
    for (const auto root : {kHkeyLocalMachine, kHkeyCurrentUser}) {
      test_support::DeleteRegistryTree(root, key_);
    }
  }

  std::string Registry(RegistryRoot root) {
    // Returns "" when the value is absent.
    return WideToUtf8(RegistryReadString(root, key_, u"TolqGuid", u""));
  }

  void WriteProfile(const std::string& text) {
    fs::create_directories(fs::path(profile_).parent_path());
    std::ofstream(profile_, std::ios::binary | std::ios::trunc) << text;
  }
  std::string ProfileBytes() { return test_support::ReadFileBytes(os::Utf8ToUtf16(profile_)); }

  // Every child of one test gets the same hardware log path, which is what lets the read counts
  // accumulate.
  os::ChildProcess::Environment ChildEnvironment(const Hardware& hw, const std::string& out) {
    return {
        {u"VELMORA_TEST_PRODUCT", product_},
        {u"VELMORA_TEST_APPDATA", os::Utf8ToUtf16(appdata_)},
        {u"VELMORA_TEST_MAC", os::Utf8ToUtf16(hw.mac)},
        {u"VELMORA_TEST_DISK", os::Utf8ToUtf16(hw.disk)},
        {u"VELMORA_TEST_CPU", os::Utf8ToUtf16(hw.cpu)},
        {u"VELMORA_TEST_HW_LOG", (fs::path(folder_.path()) / "hardware.log").u16string()},
        {u"VELMORA_TEST_OUT", os::Utf8ToUtf16(out)},
    };
  }

  std::string OutPath(const std::string& name) {
    return (fs::path(folder_.path()) / name).string();
  }

  // Runs a child mode to its end; its result text.
  std::string Run(const char* mode, const Hardware& hw, os::ChildProcess::Environment extra = {}) {
    // A fresh output name for each run, so a child that never writes cannot leave an earlier
    // result behind.
    const std::string out = OutPath(test_support::UniqueName("out"));
    auto environment = ChildEnvironment(hw, out);
    // Extra variables go after the base ones, so they add to or follow the defaults.
    environment.insert(environment.end(), extra.begin(), extra.end());
    auto child = test_support::SpawnChild(mode, {}, environment);
    EXPECT_TRUE(child);
    // With no child there is nothing to read, and the empty result fails the caller's comparison.
    if (!child) return {};
    EXPECT_EQ(child->Wait(os::ChildProcess::kInfinite), 0u);
    return test_support::ReadFileBytes(os::Utf8ToUtf16(out));
  }

  int HardwareReads(const std::string& what) {
    const std::string log =
        test_support::ReadFileBytes((fs::path(folder_.path()) / "hardware.log").u16string());
    int count = 0;
    // Matches "mac\n" and similar as whole entries; searching again from at + 1 moves past each
    // match.
    for (std::size_t at = log.find(what + "\n"); at != std::string::npos;
         at = log.find(what + "\n", at + 1)) {
      ++count;
    }
    return count;
  }

  test_support::TempFolder folder_;
  std::string appdata_, profile_;
  std::u16string product_, key_;
};

TEST_F(MachineGuidTest, FirstRunDerivesStoresAndWritesTheProfile) {
  const Hardware hw;
  const std::string expected = Md5HexLower(kMac + DiskSeed(kDisk));
  EXPECT_EQ(Run("tolq_guid", hw), expected);
  EXPECT_EQ(Registry(kHkeyLocalMachine), expected);
  EXPECT_EQ(Registry(kHkeyCurrentUser), expected);
  // The first run derives the value, writes it to both hives and writes a current-format profile.
  EXPECT_EQ(ProfileBytes(), HashesProfile(expected, hw));

  // A second run finds the registry; with the registry gone it finds the profile.
  EXPECT_EQ(Run("tolq_guid", hw), expected);
  ClearRegistry();
  EXPECT_EQ(Run("tolq_guid", hw), expected);
  // The log covers all three runs; exactly two of them read the MAC.
  EXPECT_EQ(HardwareReads("mac"), 2);
}

TEST_F(MachineGuidTest, UserValueIsCopiedToTheMachineWithoutReadingHardware) {
  // Only the user hive is set, and the child must copy it unchanged.
  ASSERT_TRUE(RegistryWriteString(kHkeyCurrentUser, key_, u"TolqGuid", u"user-guid-taken-as-is"));
  EXPECT_EQ(Run("tolq_guid", Hardware{}), "user-guid-taken-as-is");
  EXPECT_EQ(Registry(kHkeyLocalMachine), "user-guid-taken-as-is");
  EXPECT_EQ(HardwareReads("mac"), 0);
  // No hardware is read and no profile is written.
  EXPECT_EQ(ProfileBytes(), "");
}

TEST_F(MachineGuidTest, StoredProfileAgainstChangedHardware) {
  const Hardware original;
  Hardware replaced_disk = original;
  replaced_disk.disk = kOtherDisk;
  Hardware everything_changed = replaced_disk;
  everything_changed.mac = kOtherMac;
  Hardware unreadable_disk = original;
  unreadable_disk.disk.clear();
  Hardware no_disk_before = original;
  no_disk_before.disk.clear();

  struct Case {
    const char* name;
    std::string stored;
    Hardware now;
    std::string expected_guid;
    bool rewritten;
  };
  // Cases in which the MAC still matches keep the stored GUID and leave the file alone. A MAC
  // change, or a disk that became readable, gives a new GUID and a rewritten profile.
  const Case cases[] = {
      {"disk replaced: reused, file untouched", HashesProfile(kStoredGuid, original), replaced_disk,
       kStoredGuid, false},
      {"MAC and disk changed: new GUID, profile rewritten", HashesProfile(kStoredGuid, original),
       everything_changed, Md5HexLower(kOtherMac + DiskSeed(kOtherDisk)), true},
      {"disk no longer readable: reused", HashesProfile(kStoredGuid, original), unreadable_disk,
       kStoredGuid, false},
      {"disk readable on a profile without it: new GUID from MAC and disk",
       HashesProfile(kStoredGuid, no_disk_before), original, Md5HexLower(kMac + DiskSeed(kDisk)),
       true},
      {"old format with processor brand and no disk: the brand joins the seed",
       Profile(kStoredGuid, Md5HexLower(kMac), "", Md5HexLower(kCpu), false), unreadable_disk,
       Md5HexLower(std::string(kMac) + kCpu), true},
  };
  for (const auto& c : cases) {
    // The registry is cleared before each case so that the child has to consult the profile.
    ClearRegistry();
    WriteProfile(c.stored);
    EXPECT_EQ(Run("tolq_guid", c.now), c.expected_guid) << c.name;
    EXPECT_EQ(ProfileBytes(), c.rewritten ? HashesProfile(c.expected_guid, c.now) : c.stored)
        << c.name;
  }
}

TEST_F(MachineGuidTest, AProfileThatCannotBeMadeLeavesTheGuidToTheHardwareAndTheRegistry) {
  const Hardware hw;
  const std::string expected = Md5HexLower(kMac + DiskSeed(kDisk));
  const fs::path company = fs::path(appdata_) / "Quorlen";
  struct Case {
    const char* name;
    void (*block)(const fs::path& folder);
    bool company_is_a_file;
  };
  const Case cases[] = {
      // The company folder exists as far as creating it is concerned, but the product folder
      // cannot be made inside a file.
      {"a file in the company folder's place",
       [](const fs::path& folder) { std::ofstream(folder) << "not a folder"; }, true},
      {"a folder in the profile's place",
       [](const fs::path& folder) {
         fs::create_directories(folder / "RuruRedade" / "GlobalMgr.db");
       },
       false},
  };
  // The hardware log accumulates, so the expected count rises by one with each case.
  int reads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the company folder, so the blocker from the previous case is gone.
    fs::remove_all(company);
    ClearRegistry();
    c.block(company);
    EXPECT_EQ(Run("tolq_guid", hw), expected);
    // There is no usable profile, so every run reads the hardware again.
    EXPECT_EQ(HardwareReads("mac"), ++reads);
    EXPECT_EQ(Registry(kHkeyCurrentUser), expected);
    // Nothing was written where the profile would be, and nothing was taken away.
    EXPECT_EQ(fs::is_regular_file(company), c.company_is_a_file);
    EXPECT_FALSE(fs::is_regular_file(profile_));
  }
  // TearDown clears only the registry, so the folder is removed here.
  fs::remove_all(company);
}

// The parent keeps the shared block alive, as a running instance would.
class SharedBlockTest : public MachineGuidTest {
 protected:
  void SetUp() override {
    MachineGuidTest::SetUp();
    // The name is derived from this program's path, which the children share, so they open this
    // same block.
    mapping_ = os::FileMapping::Create(MachineGuidBlockName(os::ModulePath()),
                                       sizeof(MachineGuidBlock), os::ObjectSecurity::kDefault);
    ASSERT_TRUE(mapping_.ok());
    // If the block already existed, its state would come from another process and the state checks
    // below would mean nothing.
    ASSERT_FALSE(mapping_.existed()) << "another run of this test program holds the block";
    view_ = os::MappedView::Map(mapping_.object);
    ASSERT_TRUE(view_.ok());
  }
  const MachineGuidBlock& Block() const {
    // Reads the live shared memory, so it shows the state the children left behind.
    return *static_cast<const MachineGuidBlock*>(view_.object.data());
  }

  os::OpenResult<os::FileMapping> mapping_;
  os::OpenResult<os::MappedView> view_;
};

TEST_F(SharedBlockTest, InstancesStartedTogetherComputeOnce) {
  const Hardware hw;
  const std::string expected = Md5HexLower(kMac + DiskSeed(kDisk));
  const std::string out_a = OutPath("a"), out_b = OutPath("b");
  auto a = test_support::SpawnChild("machine_guid_hex", {}, ChildEnvironment(hw, out_a));
  auto b = test_support::SpawnChild("machine_guid_hex", {}, ChildEnvironment(hw, out_b));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Wait(os::ChildProcess::kInfinite), 0u);
  EXPECT_EQ(b->Wait(os::ChildProcess::kInfinite), 0u);
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(out_a)), expected);
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(out_b)), expected);
  // A single read of the MAC shows that one child computed the value and the other took it from
  // the block.
  EXPECT_EQ(HardwareReads("mac"), 1);
  EXPECT_EQ(Block().state, kGuidReady);
}

TEST_F(SharedBlockTest, WaiterTakesOverWhenTheComputingInstanceDies) {
  const Hardware hw;
  const std::string started_name = test_support::UniqueName("velmora-guid-started");
  const auto started = os::NamedEvent::Create(os::Utf8ToUtf16(started_name), true, false,
                                              os::ObjectSecurity::kDefault);
  ASSERT_TRUE(started.ok());
  auto computing = test_support::SpawnChild("machine_guid_hex", {}, [&] {
    auto environment = ChildEnvironment(hw, OutPath("computing"));
    environment.emplace_back(u"VELMORA_TEST_HW_BLOCK", os::Utf8ToUtf16(started_name));
    return environment;
  }());
  ASSERT_TRUE(computing);
  // Once this event is set the first child is stuck inside FakeMac, still holding the block in its
  // computing state.
  ASSERT_TRUE(started.object.Wait(30'000).signaled());
  EXPECT_EQ(Block().state, kGuidComputing);

  const std::string out = OutPath("waiter");
  // The waiter is spawned before the kill, so it finds the block still being computed and has to
  // wait on it.
  auto waiter = test_support::SpawnChild("machine_guid_hex", {}, ChildEnvironment(hw, out));
  ASSERT_TRUE(waiter);
  EXPECT_TRUE(computing->Kill());
  EXPECT_EQ(waiter->Wait(os::ChildProcess::kInfinite), 0u);
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(out)), Md5HexLower(kMac + DiskSeed(kDisk)));
  // After the kill the waiter computes the value itself and marks the block ready.
  EXPECT_EQ(Block().state, kGuidReady);
}

TEST_F(SharedBlockTest, WaiterGivesUpOnAHungInstanceAndDerivesItsOwnCopy) {
  const Hardware hw;
  const std::string started_name = test_support::UniqueName("velmora-guid-started");
  const auto started = os::NamedEvent::Create(os::Utf8ToUtf16(started_name), true, false,
                                              os::ObjectSecurity::kDefault);
  ASSERT_TRUE(started.ok());
  auto environment = ChildEnvironment(hw, OutPath("hung"));
  environment.emplace_back(u"VELMORA_TEST_HW_BLOCK", os::Utf8ToUtf16(started_name));
  auto hung = test_support::SpawnChild("machine_guid_hex", {}, environment);
  ASSERT_TRUE(hung);
  ASSERT_TRUE(started.object.Wait(30'000).signaled());

  const std::string out = OutPath("impatient");
  auto impatient = test_support::SpawnChild("machine_guid_hex", {}, [&] {
    auto env = ChildEnvironment(hw, out);
    // The waiter gives up after 100 ms instead of the default wait.
    env.emplace_back(u"VELMORA_TEST_WAIT_MS", u"100");
    return env;
  }());
  ASSERT_TRUE(impatient);
  EXPECT_EQ(impatient->Wait(os::ChildProcess::kInfinite), 0u);
  EXPECT_EQ(test_support::ReadFileBytes(os::Utf8ToUtf16(out)), Md5HexLower(kMac + DiskSeed(kDisk)));
  // The block stays with the hung instance.
  EXPECT_EQ(Block().state, kGuidComputing);
  // Ends the blocked child, which would otherwise wait forever.
  hung->Kill();
}

TEST(MachineGuidBlockName, SamePathSameBlockWhateverTheCase) {
  // Paths that differ only in letter case give the same block name; a different path gives a
  // different name.
  EXPECT_EQ(MachineGuidBlockName(u"C:\\Games\\Velmora\\VelmoraLauncher.exe"),
            MachineGuidBlockName(u"c:\\GAMES\\velmora\\VelmoraLauncher.EXE"));
  EXPECT_NE(MachineGuidBlockName(u"C:\\Games\\Velmora\\VelmoraLauncher.exe"),
            MachineGuidBlockName(u"D:\\Velmora\\VelmoraLauncher.exe"));
}

TEST(Md5HexLower, KnownDigests) {
  EXPECT_EQ(Md5HexLower(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5HexLower("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5HexLower("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // The input is built with an explicit length of 3, so the embedded NUL byte is hashed as well.
  EXPECT_EQ(Md5HexLower(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}

}  // namespace
