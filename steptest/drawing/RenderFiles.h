// The drawings as file contents: the report page as PDF and PNG,
// response.png. Thin users of the painters; the program writes the bytes.
#pragma once

#include <string>
#include <vector>

#include "ReportContent.h"
#include "RunSummary.h"
#include "StepAnalysis.h"

namespace steptest {

// Each returns the bytes; empty on failure, with *error set. The PDF holds
// every page of the report.
std::string RenderReportPdf(const ReportContent& content, std::string* error);
// The report's first page; dpi: pixels per inch.
std::string RenderReportPng(const ReportContent& content, int dpi, std::string* error);
// The response plot's title: "positioner-steptest  /dev/ttyUSB0  19200 8E1
// station 1" (two spaces apart), the same from every program.
std::string PlotTitle(const std::string& program, const std::string& device, const std::string& format, int station);

std::string RenderResponsePng(const std::vector<Sample>& samples, const std::vector<SummaryStep>& steps,
                              const std::string& title, std::string* error);

}  // namespace steptest
