/*
 * Scans README.md line by line as a small state machine: the wanted heading opens a section, a
 * fence inside it starts collecting, and the next fence returns the collected text.
 */
#include "testing/ReadmeExample.h"

#include <fstream>

namespace {

// "### Node settings: `VKTCLIENT.LIC`" -> "Node settings: VKTCLIENT.LIC";
// "" for a line that is no heading.
std::string HeadingText(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && line[i] == '#') ++i;
  if (i == 0 || i >= line.size() || line[i] != ' ') return std::string();
  std::string text;
  for (char c : line.substr(i + 1))
    if (c != '`') text.push_back(c);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

std::string ReadmeFileName() { return std::string(VKT_SOURCE_DIR) + "/README.md"; }

std::string ReadmeExample(const std::string& heading) {
  std::ifstream in(ReadmeFileName(), std::ios::binary);
  std::string line;
  bool inSection = false;
  bool inBlock = false;
  std::string block;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool fence = line.rfind("```", 0) == 0;
    // Tested before headings, so that a line such as "# build" inside the wanted block is kept as
    // text instead of ending the section.
    if (inBlock) {
      if (fence) return block;
      block += line + "\n";
      continue;
    }
    const std::string h = HeadingText(line);
    if (!h.empty()) {
      if (inSection) return std::string();  // the section ended without a block
      inSection = h == heading;
      continue;
    }
    if (inSection && fence) inBlock = true;
  }
  // Also reached when the block is still open at the end of the file: its partial text is dropped.
  return std::string();
}
