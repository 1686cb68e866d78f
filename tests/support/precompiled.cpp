// The compiled form of the tests' shared headers is made with this file (tests/CMakeLists.txt).
