/*
 * Lays the run out as a page once and renders that same page twice, as a PDF at the path asked for
 * and as a PNG for the run's folder, returning problems as text instead of stopping at the first.
 */
#include "ReportFiles.h"

#include "KeptFiles.h"
#include "OutputFile.h"
#include "RenderFiles.h"
#include "ReportContent.h"

namespace steptest {

std::vector<std::string> WriteReport(const std::string& pdfPath, const std::string& folder, const RunSummary& summary,
                                     const std::vector<Sample>& samples, const std::vector<RampPoint>& ramp) {
    std::vector<std::string> problems;
    const ReportContent page = BuildReport(summary, samples, ramp);
    std::string why;
    const std::string pdf = RenderReportPdf(page, &why);
    const cli::WholeFile pdfFile(pdfPath);
    if (pdf.empty()) problems.push_back(pdfPath + ": " + why);
    else if (const int e = pdfFile.Write(pdf)) problems.push_back(pdfFile.WriteError(e));
    // Without a folder there is no PNG to write. With one, it is tried even when the PDF failed.
    if (folder.empty()) return problems;
    const std::string pngPath = folder + "/report.png";
    const std::string png = RenderReportPng(page, 150, &why);
    const cli::WholeFile pngFile(pngPath, kRunFileMode, false);
    if (png.empty()) problems.push_back("report.png: " + why);
    else if (const int e = pngFile.Write(png)) problems.push_back(pngFile.WriteError(e));
    return problems;
}

}  // namespace steptest
