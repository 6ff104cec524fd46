# What the README says that the program also says: its table of keyboard
# shortcuts is the page's help (one table, resources/shortcuts.js).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME readme_shortcuts COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/readme_shortcuts.py --check)
set_tests_properties(readme_shortcuts PROPERTIES LABELS unit)
