# cmake -DTSCONFIG=<tsconfig.json> [-DREADME=<README.md> -DOUT=<folder>] -P run_tsc.cmake: type-checks
# the project with tsc, and with README, every JavaScript or TypeScript code block of its page-side
# API section, as written, against docs/zel.d.ts; fails when tsc reports anything or is not installed.
cmake_minimum_required(VERSION 3.25)
find_program(TSC tsc)
if(NOT TSC)
  message(FATAL_ERROR "tsc not found: install node-typescript")
endif()

function(check tsconfig)
  execute_process(COMMAND ${TSC} --pretty false -p ${tsconfig} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tsc -p ${tsconfig} failed (${status})")
  endif()
endfunction()

check(${TSCONFIG})

if(NOT README)
  return()
endif()
# The section runs from its heading to the next one of the same level.
file(READ ${README} text)
set(heading "\n## Page-side API\n")
string(FIND "${text}" "${heading}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no \"## Page-side API\" section")
endif()
string(SUBSTRING "${text}" ${start} -1 section)
string(LENGTH "${heading}" skip)
string(SUBSTRING "${section}" ${skip} -1 rest)
string(FIND "${rest}" "\n## " end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${rest}" 0 ${end} rest)
endif()

# Each block becomes the body of a function of the page, in the client's window (where the README
# says the bridge is): the code itself is not touched.
set(source "// Written by run_tsc.cmake from ${README}: its page-side API section's code blocks.\nexport {};\n")
set(blocks 0)
while(TRUE)
  string(FIND "${rest}" "\n```" open)
  if(open EQUAL -1)
    break()
  endif()
  math(EXPR after_fence "${open} + 4")
  string(SUBSTRING "${rest}" ${after_fence} -1 rest)
  string(FIND "${rest}" "\n" line_end)
  string(SUBSTRING "${rest}" 0 ${line_end} language)
  math(EXPR body_start "${line_end} + 1")
  string(SUBSTRING "${rest}" ${body_start} -1 rest)
  string(FIND "${rest}" "\n```" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${README}: a code block of the page-side API section is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${close} body)
  math(EXPR after_close "${close} + 4")
  string(SUBSTRING "${rest}" ${after_close} -1 rest)
  string(STRIP "${language}" language)
  if(NOT language MATCHES "^(js|javascript|ts|typescript)$")
    continue()
  endif()
  math(EXPR blocks "${blocks} + 1")
  string(APPEND source "\nexport async function readmeBlock${blocks}(): Promise<void> {\n"
                       "  if (!window.__ZEL_IPC__) return;\n${body}\n}\n")
endwhile()
if(blocks EQUAL 0)
  message(FATAL_ERROR "${README}: the page-side API section has no JavaScript or TypeScript block")
endif()

file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/readme_blocks.ts "${source}")
get_filename_component(dts ${CMAKE_CURRENT_LIST_DIR}/../../docs/zel.d.ts ABSOLUTE)
# The project's settings, except that an example may name a value it does not use further.
file(WRITE ${OUT}/tsconfig.json "{
  \"extends\": \"${TSCONFIG}\",
  \"compilerOptions\": {\"noUnusedLocals\": false},
  \"files\": [\"${dts}\", \"readme_blocks.ts\"]
}
")
check(${OUT}/tsconfig.json)
