cmake_minimum_required(VERSION 3.25)
project(demo LANGUAGES CXX)

# Sources of the library
set(SOURCES src/a.cpp src/b.cpp)
add_library(demo STATIC ${SOURCES})
target_include_directories(demo PUBLIC include)

if(BUILD_TESTING)
  add_executable(demo_tests tests/main.cpp)
  target_link_libraries(demo_tests PRIVATE demo)
  add_test(NAME demo_tests COMMAND demo_tests)
endif()
message(STATUS "configured — ok")
