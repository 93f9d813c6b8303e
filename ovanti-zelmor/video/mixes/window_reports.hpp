// The video windows' own words on the outputs' status rows: each window
// registers a reporter under its output's name, and the control plane asks
// them when it answers for the outputs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-api/shaders/outputs.hpp"
#include "zelmor-api/shaders/status.hpp"

namespace zelmor::video_mixes {

using Reporter = std::shared_ptr<const std::function<std::string()>>;

// Copies share one table.
class WindowReports {
 public:
  void set(std::string_view output, std::optional<Reporter> reporter);
  // Keeps only the named outputs' reporters.
  void retain(const std::vector<std::string>& open);
  // The report, asked outside the table's lock; none without a reporter.
  std::optional<std::string> says(std::string_view output) const;
  // Lays the window outputs' reports on the rows; with a mix, only those
  // of outputs that show it.
  void onto(std::vector<zelmor_api::shaders::VideoOutputStatus>& rows,
            const std::vector<zelmor_api::shaders::VideoOutput>& outputs, const std::optional<std::string>& mix) const;

 private:
  struct Table {
    std::mutex lock;
    std::map<std::string, Reporter, std::less<>> reporters;
  };
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace zelmor::video_mixes
