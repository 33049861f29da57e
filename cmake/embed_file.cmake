# Writes a C++ source that embeds one file through .incbin and defines
#   std::string_view FUNCTION()   (FUNCTION may be qualified, e.g. hw::api::roleTablesText)
# Arguments: -DFILE=… -DSYMBOL=… -DFUNCTION=… -DOUT=…
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNCTION}")
set(ns "${CMAKE_MATCH_1}")
set(fn "${CMAKE_MATCH_2}")
set(content "// Generated at build time; do not edit.
#include <cstddef>
#include <string_view>

__asm__(\".pushsection .rodata\\n\"
    \".balign 16\\n${SYMBOL}:\\n.incbin \\\"${FILE}\\\"\\n${SYMBOL}_end:\\n.byte 0\\n\"
    \".popsection\\n\");

extern \"C\" {
extern const char ${SYMBOL}[], ${SYMBOL}_end[];
}

namespace ${ns} {
std::string_view ${fn}();
std::string_view ${fn}() { return {${SYMBOL}, static_cast<size_t>(${SYMBOL}_end - ${SYMBOL})}; }
}  // namespace ${ns}
")
file(WRITE ${OUT}.tmp "${content}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
