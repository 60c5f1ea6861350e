# No file of the server core includes a header of Qt's GUI or widget
# modules: the core is hosted without any window (the link side is checked
# when the build is configured).
file(GLOB_RECURSE sources "${CORE_DIR}/*.h" "${CORE_DIR}/*.cpp")
set(forbidden "#include[ \t]*[<\"](QtWidgets|QtGui|QWidget|QApplication|QGuiApplication|QColor|QFont|QPalette|QPixmap|QIcon|QImage|QPainter|QScreen|QAction|QMenu|QLabel|QListWidget|QDesktopServices|QMainWindow|QTextCursor|QPlainTextEdit)[/>\"]")
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "${forbidden}")
  foreach(line IN LISTS lines)
    list(APPEND found "${source}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "the server core includes GUI headers:\n${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of the server core include no GUI header")
