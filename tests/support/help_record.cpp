/*
 * Both functions share one function-local list, built on first use and kept between tests.
 */
#include "tests/support/help_record.h"

namespace tabulon::test {

std::vector<std::string>& OpenedHelp() {
  static std::vector<std::string> urls;
  return urls;
}

bool RecordHelp(const std::string& url) {
  OpenedHelp().push_back(url);
  return true;
}

}  // namespace tabulon::test
