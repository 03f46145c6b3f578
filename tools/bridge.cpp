// Build-time tool: writes the desktop bridge with its trusted message senders filled in from the
// program's description of who is who, so that the script and the program cannot disagree.
//   bridge IN OUT PRODUCT_DOMAIN
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/trust/trust.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: bridge IN OUT PRODUCT_DOMAIN\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "bridge: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string script = text.str();
  const std::string marker = "@ZELVO_BRIDGE_SENDERS@";
  auto at = script.find(marker);
  if (at == std::string::npos || script.find(marker, at + 1) != std::string::npos) {
    std::cerr << "bridge: " << argv[1] << " must hold " << marker << " once\n";
    return 1;
  }
  auto senders = zelvo::bridge_senders(argv[3]);
  nlohmann::ordered_json row{{"hosts", senders.hosts}, {"suffixes", senders.suffixes}};
  script.replace(at, marker.size(), row.dump());
  std::ofstream out(argv[2], std::ios::binary);
  out << script;
  if (!out) {
    std::cerr << "bridge: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
