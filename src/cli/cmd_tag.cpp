// Placeholder until the tag commands land.
#include "cli/commands.h"
namespace vellora::cli {
int cmd_readers(const Args&) { return fail("nicht implementiert"); }
int cmd_bitmap(const Args&) { return fail("nicht implementiert"); }
int cmd_send(const Args&) { return fail("nicht implementiert"); }
}  // namespace vellora::cli
