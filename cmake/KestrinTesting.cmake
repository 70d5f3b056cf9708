# add_unit_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [TIMEOUT <seconds>])
# Builds one QtTest executable and registers it with CTest. Tests run on the offscreen platform. QtTest's
# watchdog fires a little before CTest's own limit, so that a stray dialog or a hang ends with a stack trace. It
# is given the whole test's limit, not a function's: the watchdog of Qt 6.4 can miss the start of a function that
# follows a short one and then counts several functions as one.
function(add_unit_test name)
    cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE kestrin_options Qt6::Test ${T_LIBS})
    target_compile_definitions(${name} PRIVATE
        KESTRIN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
        KESTRIN_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    math(EXPR watchdog_ms "(${T_TIMEOUT} - 5) * 1000")
    set(env "QT_QPA_PLATFORM=offscreen" "QTEST_FUNCTION_TIMEOUT=${watchdog_ms}"
            "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/lsan.supp)
        list(APPEND env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
