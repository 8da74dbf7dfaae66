// Runs the decoder process (tarnwick-decode, beside the program) for one
// file: the request goes over a socket, the reply comes back; the process is
// killed when it runs past its time or the caller aborts. A process that
// fails, hangs or answers garbage gives no reply, never an exception.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/formats/sandbox/sandbox_protocol.h"

enum class TSandboxOutcome { Replied, NoProgram, Failed, TimedOut, Aborted, Garbage };

struct TSandboxRun {
    TSandboxOutcome Outcome = TSandboxOutcome::Failed;
    std::optional<TSandboxReply> Reply;  // set with Replied
};

// The decoder program: beside the running program unless set (tests).
std::string SandboxProgram();
void SetSandboxProgram(const std::string& path);
// The longest a decoder process may run.
void SetSandboxTimeout(int milliseconds);

// idle runs every few milliseconds while the process works (the message loop);
// canAbort answering true kills the process.
TSandboxRun RunSandbox(TSandboxJob job, std::string_view format, uint32_t maxSide, std::span<const uint8_t> data,
                       const std::function<bool()>& canAbort = {}, const std::function<void()>& idle = {});
