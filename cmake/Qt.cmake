# Qt 5 for the GUI library (src/qt) and its tests; only the modules the GUI
# uses. Nothing else links Qt.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network)
