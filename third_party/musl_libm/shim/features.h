/* musl's sources include <features.h> for the "hidden" mark, which
 * musl_names.h defines here. The system's own features.h, where there is
 * one, is what the system headers need. */
#if defined(__has_include_next)
#if __has_include_next(<features.h>)
#include_next <features.h>
#endif
#endif
