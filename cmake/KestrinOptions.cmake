# One interface target carrying the compile settings every Kestrin target uses.
add_library(kestrin_options INTERFACE)
target_compile_features(kestrin_options INTERFACE cxx_std_20)
target_compile_options(kestrin_options INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wold-style-cast)
target_compile_definitions(kestrin_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    QT_DISABLE_DEPRECATED_BEFORE=0x060400
    QT_NO_KEYWORDS)
target_include_directories(kestrin_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

option(KESTRIN_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
option(KESTRIN_WERROR "Treat warnings as errors" OFF)
if(KESTRIN_SANITIZE)
    target_compile_options(kestrin_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(kestrin_options INTERFACE -fsanitize=address,undefined)
    target_compile_definitions(kestrin_options INTERFACE _GLIBCXX_ASSERTIONS KESTRIN_SANITIZED)
endif()
if(KESTRIN_WERROR)
    target_compile_options(kestrin_options INTERFACE -Werror)
endif()
