#pragma once
/// Names of the messages between the shell and its web-process extension, and of the native
/// object the extension defines in every document. Both sides include this header.

namespace qvl::webview {

inline constexpr const char* INVOKE_MESSAGE = "quorvel-invoke";
inline constexpr const char* REPLY_MESSAGE = "quorvel-reply";
inline constexpr const char* FRAME_RESET_MESSAGE = "quorvel-frame-reset";
inline constexpr const char* EVENTS_MESSAGE = "quorvel-events";
/// Asks the shell for the page's own socket (bridge_channel.h); the reply carries it.
inline constexpr const char* CHANNEL_MESSAGE = "quorvel-channel";
/// `window.__quorvel_ipc`, which the global script object calls through.
inline constexpr const char* IPC_OBJECT_NAME = "__quorvel_ipc";

}  // namespace qvl::webview
