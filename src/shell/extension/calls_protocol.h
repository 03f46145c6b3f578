// What the program and its web-process extension agree on for calls sent as engine messages.
#pragma once

namespace zelvo::calls {

// The program hands this text to the extension at start; an extension that reads another text
// (one of another build) installs nothing, and pages call through the command scheme alone.
inline constexpr char kProtocol[] = "zelvo-calls 1";
// A call: (name s, origin s, main frame b, kind u, body ay). The origin is empty when the
// calling document no longer shows in its frame. Kind 0: JSON text, 1: bytes.
inline constexpr char kCallMessage[] = "zelvo.call";
inline constexpr char kCallParameters[] = "(ssbuay)";
// The answer: (ok b, JSON text s).
inline constexpr char kAnswerParameters[] = "(bs)";
// The program's local origin, whose documents get no function inside a frame of another origin.
inline constexpr char kLocalOrigin[] = "zelvo://localhost";
// The native function on every document's global object, which the page API takes.
inline constexpr char kFunctionName[] = "__ZELVO_CALL__";

}  // namespace zelvo::calls
