// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/find_file.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace dotpx::viewer {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> path_parts(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(std::move(part));
  return parts;
}

// The entry of `directory` that equals `part` but for case; of several, the first in byte order,
// so that the choice does not depend on the order of the directory.
std::string any_case_entry(const std::string& directory, const std::string& part) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, part.c_str()) == 0 && (found.empty() || entry->d_name < found)) {
      found = entry->d_name;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

std::string find_file(const std::string& name) {
  if (name.empty()) return "";
  if (exists(name)) return name;
  const std::vector<std::string> parts = path_parts(name);
  // `path` is empty (the current directory) or ends in "/".
  std::string path = parts.front().empty() ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) continue;  // the root, doubled or trailing separators
    const bool last = i + 1 == parts.size();
    std::string next = path + part;
    if (!exists(next)) {
      const std::string entry = part == "." || part == ".." ? "" : any_case_entry(path, part);
      if (entry.empty()) {
        // A folder that cannot be listed hides the case of its names: the rest of the name is
        // taken as given, so that opening it says why (a name in capitals would otherwise be
        // reported missing).
        if (access(path.empty() ? "." : path.c_str(), R_OK) == 0) return "";
        for (size_t j = i + 1; j < parts.size(); ++j) next += "/" + parts[j];
        return next;
      }
      next = path + entry;
    }
    path = last ? next : next + "/";
  }
  return path;
}

}  // namespace dotpx::viewer
