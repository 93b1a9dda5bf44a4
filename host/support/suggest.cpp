// Edit distances and the names they suggest.
#include "support/suggest.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace corvane {

namespace {

char Folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: two back for a swap of neighbours, one back, and this one.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = Folded(a[i - 1]) == Folded(b[j - 1]);
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) &&
          Folded(a[i - 2]) == Folded(b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

bool CloseEnough(std::string_view wanted, std::string_view candidate) {
  const std::size_t longer = std::max(wanted.size(), candidate.size());
  // The distance is at least the difference in length: names of very different lengths are
  // far apart without filling the table (a name of megabytes is refused at once).
  if (3 * (longer - std::min(wanted.size(), candidate.size())) > longer) return false;
  return 3 * EditDistance(wanted, candidate) <= longer;
}

std::vector<std::string> Suggestions(std::string_view wanted,
                                     const std::vector<std::string>& candidates,
                                     std::size_t count) {
  std::vector<std::pair<std::size_t, const std::string*>> scored;
  for (const std::string& candidate : candidates) {
    if (CloseEnough(wanted, candidate)) {
      scored.emplace_back(EditDistance(wanted, candidate), &candidate);
    }
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < scored.size() && i < count; ++i) names.push_back(*scored[i].second);
  return names;
}

std::string DidYouMean(const std::vector<std::string>& suggestions) {
  std::string text;
  for (std::size_t i = 0; i < suggestions.size(); ++i) {
    text += (i == 0                        ? "; did you mean "
             : i + 1 == suggestions.size() ? " or "
                                           : ", ") +
            suggestions[i];
  }
  return text.empty() ? text : text + "?";
}

}  // namespace corvane
