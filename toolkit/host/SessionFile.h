// Session files: a host session (models, appearances, views, the user's
// answers) and the commands to run, described in JSON for the host program.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "HostSession.h"

namespace host {

// A session file that cannot be used. The text names the file, the place
// (a JSON pointer, or a line and column) and what is wrong.
class SessionFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills session from the file at path and returns the commands to run, in
// order. Throws SessionFileError; the session may then be partly filled.
std::vector<std::string> load_session_file(const std::string& path, HostSession& session);

// The same for a text; name stands for the file in messages.
std::vector<std::string> load_session_text(const std::string& text, const std::string& name,
                                           HostSession& session);

}  // namespace host
