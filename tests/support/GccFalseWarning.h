#pragma once

// Quiets a warning that g++ gives falsely for the lines between BEGIN and END (ALSO
// names another that the same false finding gives), and nothing else; each place says
// why the warning is false. Other compilers, which know none of these warnings, see nothing.
#if defined(__GNUC__) && !defined(__clang__)
#define SUITE_PRAGMA(text) _Pragma(#text)
#define GCC_FALSE_WARNING_BEGIN(option) SUITE_PRAGMA(GCC diagnostic push) SUITE_PRAGMA(GCC diagnostic ignored option)
#define GCC_FALSE_WARNING_ALSO(option) SUITE_PRAGMA(GCC diagnostic ignored option)
#define GCC_FALSE_WARNING_END SUITE_PRAGMA(GCC diagnostic pop)
#else
#define GCC_FALSE_WARNING_BEGIN(option)
#define GCC_FALSE_WARNING_ALSO(option)
#define GCC_FALSE_WARNING_END
#endif
