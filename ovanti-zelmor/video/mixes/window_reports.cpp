/*
 * Keeps one reporter for each window output and writes its words into the status rows. Windows set
 * and drop reporters under the table's lock. When rows are built, each matching output's reporter
 * is looked up under that lock but called after it is released, so the words are as fresh as the
 * call.
 */
#include "ovanti-zelmor/video/mixes/window_reports.hpp"

#include <algorithm>

namespace zelmor::video_mixes {

void WindowReports::set(std::string_view output, std::optional<Reporter> reporter) {
  std::lock_guard held(table_->lock);
  if (reporter)
    table_->reporters.insert_or_assign(std::string(output), std::move(*reporter));
  else if (auto at = table_->reporters.find(output); at != table_->reporters.end())
    table_->reporters.erase(at);
}

void WindowReports::retain(const std::vector<std::string>& open) {
  std::lock_guard held(table_->lock);
  std::erase_if(table_->reporters, [&](const auto& entry) { return std::ranges::find(open, entry.first) == open.end(); });
}

// Copies the shared pointer under the lock, so the function stays alive for the call even if
// `set()` or `retain()` removes it meanwhile.
std::optional<std::string> WindowReports::says(std::string_view output) const {
  Reporter reporter;
  {
    std::lock_guard held(table_->lock);
    auto at = table_->reporters.find(output);
    if (at == table_->reporters.end()) return std::nullopt;
    reporter = at->second;
  }
  // Outside the lock: a reporter may take the window's own locks.
  return (*reporter)();
}

void WindowReports::onto(std::vector<zelmor_api::shaders::VideoOutputStatus>& rows,
                         const std::vector<zelmor_api::shaders::VideoOutput>& outputs,
                         const std::optional<std::string>& mix) const {
  for (const auto& output : outputs) {
    if (!output.window) continue;
    // An output without a mix never equals a given one, so a filter leaves it out too.
    if (mix && output.mix != *mix) continue;
    auto report = says(output.name);
    if (!report) continue;
    auto row = std::ranges::find_if(rows, [&](const auto& r) { return r.output == output.name; });
    // Only the words change in a row that is already there; its counts and name stay.
    if (row != rows.end()) {
      row->window = std::move(*report);
      continue;
    }
    zelmor_api::shaders::VideoOutputStatus added;
    added.output = output.name;
    added.mix = output.mix;
    added.window = std::move(*report);
    rows.push_back(std::move(added));
  }
}

}  // namespace zelmor::video_mixes
