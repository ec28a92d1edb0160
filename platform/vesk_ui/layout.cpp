/*
 * Lays out a flat vector of nodes addressed by index. compute sizes the root from the available
 * size, then place walks down the tree. For each node it sizes the children along the main axis,
 * fixed and measured ones first, with fillers splitting what is left, and then along the cross
 * axis. It positions the children one after another, offset by padding and gap, and recurses.
 * resolve turns a node's width and height dimensions into a size and asks the node's widget only
 * for measured ones. Every location is relative to the parent's origin.
 */
#include "vesk_ui/layout.h"

#include <algorithm>

#include "vesk_ui/widget.h"

namespace vesk_ui {

NodeId LayoutTree::add(LayoutStyle style, std::vector<NodeId> children, Widget* measure_with) {
  nodes_.push_back(Node{style, std::move(children), measure_with, {}, {}});
  // The NodeId is the node's index in nodes_, so an id stays valid until clear.
  return static_cast<NodeId>(nodes_.size() - 1);
}

void LayoutTree::set_children(NodeId node, std::vector<NodeId> children) {
  nodes_.at(node).children = std::move(children);
}

Size LayoutTree::resolve(const Node& n, Size available, std::optional<double> width,
                         std::optional<double> height) {
  // A Fill dimension takes the explicit width or height when given, else the available one. Fixed
  // overrides it, and Measured is asked of the widget below.
  Size s{width.value_or(available.width), height.value_or(available.height)};
  bool measure_w = n.style.width.kind == Dimension::Kind::Measured;
  bool measure_h = n.style.height.kind == Dimension::Kind::Measured;
  if (n.style.width.kind == Dimension::Kind::Fixed) s.width = n.style.width.value;
  if (n.style.height.kind == Dimension::Kind::Fixed) s.height = n.style.height.value;
  // A measured dimension on a node without a widget keeps the fill value computed above.
  if ((measure_w || measure_h) && n.widget) {
    std::optional<double> kw, kh;
    // The widget gets the dimensions already decided as known values and leaves the measured ones
    // open.
    if (!measure_w) kw = s.width;
    if (!measure_h) kh = s.height;
    Size m = n.widget->measure(kw, kh, available);
    if (measure_w) s.width = m.width;
    if (measure_h) s.height = m.height;
  }
  // A negative fixed or measured value is clamped to zero.
  return {std::max(0.0, s.width), std::max(0.0, s.height)};
}

void LayoutTree::compute(NodeId root, Size available) {
  Node& r = nodes_.at(root);
  r.location = {0, 0};
  r.size = resolve(r, available, std::nullopt, std::nullopt);
  place(root);
}

void LayoutTree::place(NodeId id) {
  // Copies: resolving children may call into widgets, and nodes_ does not grow during compute.
  const LayoutStyle style = nodes_[id].style;
  // Padding applies on all four sides, so twice the padding comes off each dimension.
  const Size inner{std::max(0.0, nodes_[id].size.width - 2 * style.padding),
                   std::max(0.0, nodes_[id].size.height - 2 * style.padding)};
  const std::vector<NodeId> kids = nodes_[id].children;
  if (kids.empty()) return;
  const bool column = style.direction == Axis::Column;
  const double main_total = column ? inner.height : inner.width;
  const double cross_total = column ? inner.width : inner.height;

  // First the fixed and measured children along the main axis, then the fillers share the rest.
  std::vector<double> main(kids.size(), 0);
  // n children have n − 1 gaps between them. kids is not empty here, so the subtraction cannot
  // wrap.
  double used = style.gap * static_cast<double>(kids.size() - 1);
  std::size_t fillers = 0;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    Node& c = nodes_.at(kids[i]);
    const Dimension d = column ? c.style.height : c.style.width;
    if (d.kind == Dimension::Kind::Fill) {
      ++fillers;
      continue;
    }
    // Each non-filler is offered only what earlier children left. For example, a column 300 high
    // with gap 10 and three children starts with used = 20, and a fixed 100 then leaves 180 for
    // the next child.
    Size avail = column ? Size{cross_total, std::max(0.0, main_total - used)}
                        : Size{std::max(0.0, main_total - used), cross_total};
    Size s = resolve(c, avail, std::nullopt, std::nullopt);
    main[i] = column ? s.height : s.width;
    used += main[i];
  }
  // Continuing that example with fixed 100, fill, fill: used is 120, so each filler gets 180 / 2 =
  // 90. Fillers get nothing when the others already overflow.
  double share = fillers ? std::max(0.0, main_total - used) / static_cast<double>(fillers) : 0;
  double pos = style.padding;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    Node& c = nodes_.at(kids[i]);
    const Dimension md = column ? c.style.height : c.style.width;
    if (md.kind == Dimension::Kind::Fill) main[i] = share;
    const Dimension cd = column ? c.style.width : c.style.height;
    double cross = cross_total;
    // On the cross axis a Fill child takes the whole inner cross size. A measured child is asked
    // with the main size that was just decided.
    if (cd.kind == Dimension::Kind::Fixed) cross = cd.value;
    else if (cd.kind == Dimension::Kind::Measured && c.widget) {
      Size m = column ? c.widget->measure(std::nullopt, main[i], {cross_total, main[i]})
                      : c.widget->measure(main[i], std::nullopt, {main[i], cross_total});
      cross = column ? m.width : m.height;
    }
    c.size = column ? Size{cross, main[i]} : Size{main[i], cross};
    // The first child starts at the padding on both axes, and each later child follows after its
    // predecessor's main size plus the gap.
    c.location = column ? Point{style.padding, pos} : Point{pos, style.padding};
    pos += main[i] + style.gap;
    // The recursion runs after this child's own size is set, so its children are laid out inside
    // that final size.
    place(kids[i]);
  }
}

}  // namespace vesk_ui
