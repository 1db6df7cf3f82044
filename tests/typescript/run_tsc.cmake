# cmake -DTSCONFIG=<tsconfig.json> -P run_tsc.cmake: type-checks the project with tsc; fails when tsc
# reports anything or is not installed.
find_program(TSC tsc)
if(NOT TSC)
  message(FATAL_ERROR "tsc not found: install node-typescript")
endif()
execute_process(COMMAND ${TSC} --pretty false -p ${TSCONFIG} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tsc -p ${TSCONFIG} failed (${status})")
endif()
