// The grants, made from the command table: a name cannot be served without a grant or granted
// without a handler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/trust/acl.h"

namespace zelvo {

// Builds the manifests from the command table and resolves the capability: the panel window
// (label "main") may call every name of the table from the local origin, from
// https://<panel host> and from https://*.<product domain>. A development build adds its dev
// origins ("http://localhost:5173"), each with the same grants as the panel host; a standard
// build adds none.
Result<PermissionAuthority> make_permission_authority(std::string_view panel_host, std::string_view product_domain,
                                                      const std::vector<std::string>& dev_origins = {});

}  // namespace zelvo
