# Writes OUT, a C++ file for lupdate alone, with the texts that reach
# QCoreApplication::translate through a one-argument helper lupdate cannot
# follow: Tr("...") in the results', the recovered runs' and the ports' sources
# (contexts diagnostics::ResultsView, diagnostics::RunRecovery,
# diagnostics::SerialPorts), the report's and its plots' Tr("...")
# (contexts steptest::Report, steptest::Plots) and TITLE("...") in the record's field table (context
# RunFields). Run at configure time and by
# the translation test:
#   cmake -DSOURCE_DIR=<repository> -DOUT=<file> -P MarkedTexts.cmake
set(pairs
  "diagnostics/ResultsView.cpp|Tr|diagnostics::ResultsView"
  "diagnostics/FailureMarks.cpp|Tr|diagnostics::ResultsView"
  "diagnostics/RunRecovery.cpp|Tr|diagnostics::RunRecovery"
  "diagnostics/SerialPorts.cpp|Tr|diagnostics::SerialPorts"
  "steptest/run/RunFields.cpp|TITLE|RunFields"
  "steptest/drawing/ReportContent.cpp|Tr|steptest::Report"
  "steptest/drawing/ResponsePainter.cpp|Tr|steptest::Plots"
  "steptest/drawing/SignaturePainter.cpp|Tr|steptest::Plots")
set(text "// Made by MarkedTexts.cmake for lupdate; not compiled.\n")
foreach(pair IN LISTS pairs)
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 file)
  list(GET parts 1 helper)
  list(GET parts 2 context)
  file(READ "${SOURCE_DIR}/${file}" body)
  string(REPLACE ";" "@SEMICOLON@" body "${body}")  # a CMake list's separator
  string(REGEX MATCHALL "[^A-Za-z_:]${helper}\\(\"([^\"\\\\]|\\\\.)*\"\\)" calls "${body}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^.${helper}\\((\".*\")\\)$" "\\1" literal "${call}")
    string(REPLACE "@SEMICOLON@" ";" literal "${literal}")
    string(APPEND text "QT_TRANSLATE_NOOP(\"${context}\", ${literal})\n")
  endforeach()
endforeach()
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
