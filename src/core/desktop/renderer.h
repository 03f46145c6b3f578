// How the engine draws pages on this machine.
//
// The engine composites through DMA-BUF buffers by default, which is its GPU path. On a machine
// without a DRM render node (a virtual machine, a container, a remote session) that path runs on
// a software GL emulation, whose set-up alone adds a large part of the start-up time; the
// engine's shared-memory path draws the same pages sooner there. A machine with a GPU keeps the
// default, and a choice the user made in the environment always stands.
#pragma once

#include <string>

namespace zelvo {

inline constexpr const char* kDmabufRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Whether `dri_dir` (normally /dev/dri) holds a render node, renderD<n>.
bool has_render_node(const std::string& dri_dir);

// Whether the shell should set kDmabufRendererVariable to "1": only when the user has not set
// it (`user_value` is null) and there is no render node.
bool disable_dmabuf_renderer(const char* user_value, bool render_node);

}  // namespace zelvo
