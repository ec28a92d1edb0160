/*
 * Computes the SQL editor's shown height from a manual choice or from its content.
 */
#include "app/query_height.h"

#include <algorithm>

namespace db_client {

double clamp_editor_height(std::optional<double> manual, double content_height, double line_height, double avail) {
  avail = std::max(avail, 0.0);
  double wanted = manual.value_or(content_height + 2 * line_height);
  // When the room is under three lines, low equals avail, so clamp's low never exceeds its high.
  double low = std::min(3 * line_height, avail);
  return std::clamp(wanted, low, avail);
}

}  // namespace db_client
