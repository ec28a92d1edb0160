// How a name from a database or a connection record (a table, a column, an index, a connection)
// is shown, so that it cannot pass for another name: bidirectional controls appear as visible
// marks instead of reordering what follows them, line breaks as ⏎ and other control characters
// as their pictures, and a name holding right-to-left letters is isolated so that it cannot
// reorder the text around it. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace db_client {

// The name as it is drawn and read out. A name without any of the characters above comes back
// unchanged; bytes that are not UTF-8 show as U+FFFD.
std::string display_name(std::string_view name);

}  // namespace db_client
