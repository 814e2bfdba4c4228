/*
 * Routes the launcher's IPC sends, its launch send-and-wait and its pauses through hooks held in
 * one process-wide seam. Each call falls back to the real operation when its hook is empty.
 */
#include "common/launcher/action_hooks.h"

#include <chrono>
#include <thread>

#include "common/ipc/core/base/sender.h"
#include "common/ipc/ipc_launch_event_helper.h"

os::Seam<ActionHooks>& TestHooks() {
  // Built on first use with all three hooks empty, so every call takes the real path until a test
  // sets a hook.
  static os::Seam<ActionHooks> seam{ActionHooks{}};
  return seam;
}

bool HookedSendIpc(const ipc::IpcPacketPtr& packet, bool global) {
  const ActionHooks& hooks = TestHooks().Get();
  return hooks.send ? hooks.send(packet, global) : ipc::SendIpc(packet, global);
}

bool HookedSendAndWait(const ipc::AppLaunchInfo& info) {
  const ActionHooks& hooks = TestHooks().Get();
  return hooks.send_and_wait ? hooks.send_and_wait(info) : ipc::IpcSendAndWaitEvent(info);
}

void HookedPause(std::uint32_t ms) {
  const ActionHooks& hooks = TestHooks().Get();
  if (hooks.pause) {
    hooks.pause(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}
