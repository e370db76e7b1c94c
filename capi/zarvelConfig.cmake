# find_package(zarvel): the targets zarvel::zarvel (shared) and zarvel::zarvel_static.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/zarvelTargets.cmake")
