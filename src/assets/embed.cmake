# Writes a C++ source that embeds every file of DIST and the schema script SCHEMA through .incbin,
# so large bundles cost the compiler nothing.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(asm "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  if(IS_DIRECTORY ${DIST}/${f})
    continue()
  endif()
  set(sym "hw_asset_${i}")
  string(APPEND asm "    \".balign 16\\n${sym}:\\n.incbin \\\"${DIST}/${f}\\\"\\n${sym}_end:\\n.byte 0\\n\"\n")
  string(APPEND table "    {\"${f}\", ${sym}, ${sym}_end},\n")
  math(EXPR i "${i}+1")
endforeach()
set(content "// Generated at build time; do not edit.
#include <cstddef>
#include <string_view>

namespace hw::assets::detail {
struct Entry { const char* path; const char* begin; const char* end; };
}

__asm__(\".pushsection .rodata\\n\"
    \".balign 16\\nhw_schema_sql:\\n.incbin \\\"${SCHEMA}\\\"\\nhw_schema_sql_end:\\n.byte 0\\n\"
${asm}    \".popsection\\n\");

extern \"C\" {
extern const char hw_schema_sql[], hw_schema_sql_end[];
")
foreach(j RANGE ${i})
  if(j LESS i)
    string(APPEND content "extern const char hw_asset_${j}[], hw_asset_${j}_end[];\n")
  endif()
endforeach()
string(APPEND content "}

namespace hw::assets::detail {
extern const Entry entries[];
const Entry entries[] = {
${table}    {nullptr, nullptr, nullptr},
};
extern const size_t entryCount;
const size_t entryCount = ${i};
std::string_view schema() { return {hw_schema_sql, static_cast<size_t>(hw_schema_sql_end - hw_schema_sql)}; }
}  // namespace hw::assets::detail
")
file(WRITE ${OUT}.tmp "${content}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
