// Name lookups between the host and the DOS machine, for tools that help a
// person write job lines (the DOS name of a host file, the host file of a
// DOS path). The machine must be booted.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos.h"

namespace dos {

// The DOS path (X:\DIR\NAME.EXT) under which the existing host file or
// directory `host_path` appears. file_not_found when it does not exist or
// does not appear to DOS (a special file, a file of 4 GiB or more, a link
// out of its drive); path_not_found when it lies in no mapped drive (or on
// a medium not in its drive) or its DOS path would be too long.
Err dos_path_of_host(const std::string& host_path, std::string& dos_path);

// The host path a DOS path names. `exists` tells whether it names an
// existing entry; when not, host_path is where a file created under that
// DOS name would go.
Err host_path_of_dos(std::string_view dos_path, std::string& host_path, bool& exists);

// The DOS and host names of the entries of the DOS directory `dos_dir`
// (X:\ or X:\DIR\SUB), sorted by DOS name, as the machine's name caches
// hold them now: what host_path_of_dos would answer for each of them while
// the caches stand, in one call for a whole directory and without a call to
// the host. file_not_found when the caches do not hold the directory (ask
// host_path_of_dos then); invalid_function on a drive that shows no host
// directories.
Err cached_host_names(std::string_view dos_dir, std::vector<std::pair<std::string, std::string>>& names);

// Gives the existing file or directory `dos_path` the host name
// `host_name` (a restore bringing back a name the set's table kept). The
// name must be free in its host directory: file_exists when it is taken,
// invalid_access when it is no host name (empty, "." or "..", a '/' or
// NUL, over 255 bytes), write_protected on a read-only drive. The entry's
// DOS name changes with it (as the names of such host files are made).
Err set_host_name(std::string_view dos_path, const std::string& host_name);

} // namespace dos
