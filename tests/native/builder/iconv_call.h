// One iconv call for every iconv.h: glibc and POSIX declare the input pointer char **,
// libiconv builds and R's win_iconv const char **. The call takes whichever the header
// declares, so test code builds against any of them.
#ifndef VORLIQ_TEST_ICONV_CALL_H
#define VORLIQ_TEST_ICONV_CALL_H

#include <iconv.h>

#include <cstddef>

namespace iconv_call_detail {
template <typename Input>
size_t call(size_t (*convert)(iconv_t, Input, size_t *, char **, size_t *), iconv_t cd, char **in,
            size_t *in_left, char **out, size_t *out_left) {
    return convert(cd, const_cast<Input>(in), in_left, out, out_left);
}
}  // namespace iconv_call_detail

// iconv(cd, in, in_left, out, out_left) with a char ** input, whatever the header says.
inline size_t iconv_call(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left) {
    return iconv_call_detail::call(iconv, cd, in, in_left, out, out_left);
}

#endif
