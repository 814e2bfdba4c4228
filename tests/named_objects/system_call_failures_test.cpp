// Linux only: named and unnamed objects whose file cannot be sized (ftruncate) or mapped (mmap).
// Creation fails with the error and leaves nothing behind: no descriptor, no object file, no
// lock, so that the next creation of the name makes a fresh object.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "object_test_support.h"
#include "os/error.h"
#include "os/named_objects.h"
#include "os/object_names.h"
#include "os/text.h"
#include "system_call_faults.h"
#include "test_support.h"

namespace {

using os::ObjectKind;
using os::ObjectSecurity;
using test_support::FailingSystemCall;
using test_support::SystemCall;

[[maybe_unused]] auto* const kObjects =
    ::testing::AddGlobalTestEnvironment(new test_support::FreshObjectFolder);

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Creates an object of one kind; its creation error and whether it was new.
struct Created {
  bool ok = false;
  bool existed = false;
  os::ErrorCode error = os::kErrorSuccess;
};

template <typename Object>
Created Outcome(const os::OpenResult<Object>& result) {
  return {result.ok(), result.existed(), result.error};
}

struct Kind {
  const char* name;
  ObjectKind kind;
  std::function<Created(std::u16string_view)> create;
};

const Kind kKinds[] = {
    {"mutex", ObjectKind::kMutex,
     [](std::u16string_view name) {
       return Outcome(os::NamedMutex::Create(name, false, ObjectSecurity::kOpenToAll));
     }},
    {"semaphore", ObjectKind::kSemaphore,
     [](std::u16string_view name) {
       return Outcome(os::NamedSemaphore::Create(name, 0, 4, ObjectSecurity::kOpenToAll));
     }},
    {"event", ObjectKind::kEvent,
     [](std::u16string_view name) {
       return Outcome(os::NamedEvent::Create(name, true, false, ObjectSecurity::kOpenToAll));
     }},
    {"mapping", ObjectKind::kFileMapping,
     [](std::u16string_view name) {
       return Outcome(os::FileMapping::Create(name, 3 * 4096, ObjectSecurity::kOpenToAll));
     }},
};

struct Case {
  const Kind* kind;
  SystemCall call;
  int error;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Kind& kind : kKinds) {
    cases.push_back({&kind, SystemCall::kFtruncate, ENOSPC});
    // A file mapping is mapped by its views, not when it is made.
    if (kind.kind != ObjectKind::kFileMapping) cases.push_back({&kind, SystemCall::kMmap, ENOMEM});
  }
  return cases;
}

class ObjectCreationFailure : public ::testing::TestWithParam<Case> {};

std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return std::string(param.param.kind->name) + "_" + test_support::NameOf(param.param.call);
}

INSTANTIATE_TEST_SUITE_P(Calls, ObjectCreationFailure, ::testing::ValuesIn(Cases()), CaseName);

TEST_P(ObjectCreationFailure, NamedObjectFailsCleanlyAndIsMadeAfresh) {
  const Case& c = GetParam();
  // The object folder is made and kept open by the first object; made here, it is not counted.
  ASSERT_TRUE(c.kind->create(u"Global\\" + os::Utf8ToUtf16(test_support::UniqueName("warm"))).ok);
  const std::u16string name = u"Global\\" + os::Utf8ToUtf16(test_support::UniqueName("failing"));
  const std::filesystem::path file = std::filesystem::path(std::getenv("VELMORA_OBJECT_DIR")) /
                                     "global" / os::LocateObject(c.kind->kind, name).file_name;
  const std::size_t descriptors = OpenDescriptors();
  {
    FailingSystemCall failing(c.call, c.error);
    const Created created = c.kind->create(name);
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.error, os::ErrorFromErrno(c.error));
    EXPECT_EQ(failing.failures(), 1);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_FALSE(std::filesystem::exists(file)) << file;

  const Created again = c.kind->create(name);
  EXPECT_TRUE(again.ok);
  EXPECT_FALSE(again.existed);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "closed with the result";
}

TEST_P(ObjectCreationFailure, UnnamedObjectFailsCleanly) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.kind->create(u"").ok);
  const std::size_t descriptors = OpenDescriptors();
  {
    FailingSystemCall failing(c.call, c.error);
    const Created created = c.kind->create(u"");
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.error, os::ErrorFromErrno(c.error));
    EXPECT_EQ(failing.failures(), 1);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A view that cannot be mapped fails with the error; the mapping stays usable, and its next
// view sees what was written through an earlier one.
TEST(MappedViewFailure, FailedViewLeavesTheMappingUsable) {
  const std::u16string name = u"Global\\" + os::Utf8ToUtf16(test_support::UniqueName("view"));
  auto mapping = os::FileMapping::Create(name, 4096, ObjectSecurity::kOpenToAll);
  ASSERT_TRUE(mapping.ok());
  {
    auto first = os::MappedView::Map(mapping.object);
    ASSERT_TRUE(first.ok());
    static_cast<char*>(first.object.data())[0] = 'v';
  }
  const std::size_t descriptors = OpenDescriptors();
  {
    FailingSystemCall failing(SystemCall::kMmap, ENOMEM);
    const auto view = os::MappedView::Map(mapping.object);
    EXPECT_FALSE(view.ok());
    EXPECT_EQ(view.error, os::kErrorNotEnoughMemory);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  const auto view = os::MappedView::Map(mapping.object);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(static_cast<const char*>(view.object.data())[0], 'v');
}

}  // namespace
