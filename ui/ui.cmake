# The property page (its base comes with the framework), and a program that shows the page in a
# real property frame (scripts/screenshot-page runs it under Wine).
# The page calls InitCommonControls; comctl32 comes with VELMIRO_SYSTEM_LIBS.
target_sources(velmiro_core PRIVATE ${CMAKE_SOURCE_DIR}/ui/property_page.cpp)

add_executable(velmiro-show-page
    ${CMAKE_SOURCE_DIR}/tools/show-page.cpp
    ${CMAKE_SOURCE_DIR}/ui/velmiro.rc
)
target_include_directories(velmiro-show-page PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(velmiro-show-page PRIVATE velmiro_core)
