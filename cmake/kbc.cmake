# One static library per folder: every .cpp directly in the folder (and in its
# sub-folders) is part of it, so adding a file needs no CMake edit. SOURCES names
# the files instead, for a folder that makes more than one library.
function(kbc_library name)
  cmake_parse_arguments(K "" "" "DEPS;SOURCES" ${ARGN})
  if(K_SOURCES)
    set(srcs ${K_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${K_DEPS})
endfunction()

# One test program per folder under tests/, linked with the shared main. NO_WIDGETS: the program
# links no Qt Widgets (its main makes a QGuiApplication), for the libraries that must not need them.
function(kbc_test_folder name)
  cmake_parse_arguments(K "NO_WIDGETS" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  if(K_NO_WIDGETS)
    set(main kbc_test_main_gui)
  else()
    set(main kbc_test_main)
  endif()
  target_link_libraries(test_${name} PRIVATE ${main} ${K_DEPS} GTest::gtest GTest::gmock)
  target_compile_definitions(test_${name} PRIVATE
    KBC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KBC_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
