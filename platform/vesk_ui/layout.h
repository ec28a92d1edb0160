// A small layout tree that widgets build every frame: each node has a fixed, filling or measured
// width and height and stacks its children along one axis. The frame loop computes it for the
// window size; widgets read their node's location and size back in apply_layout. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vesk_ui/geometry.h"

namespace vesk_ui {

class Widget;

using NodeId = std::uint32_t;

struct Dimension {
  enum class Kind : unsigned char { Fill, Fixed, Measured };
  Kind kind = Kind::Fill;
  double value = 0;
  static Dimension fill() { return {Kind::Fill, 0}; }
  static Dimension fixed(double v) { return {Kind::Fixed, v}; }
  // Asks the node's widget through Widget::measure.
  static Dimension measured() { return {Kind::Measured, 0}; }
};

enum class Axis : unsigned char { Column, Row };

struct LayoutStyle {
  Dimension width = Dimension::fill();
  Dimension height = Dimension::fill();
  Axis direction = Axis::Column;
  double gap = 0;
  double padding = 0;
};

class LayoutTree {
 public:
  // Adds a node; `measure_with` answers for measured dimensions (may be null otherwise).
  NodeId add(LayoutStyle style, std::vector<NodeId> children = {}, Widget* measure_with = nullptr);
  void set_children(NodeId node, std::vector<NodeId> children);
  // Lays the tree out from `root`, which gets `available` as its size unless its own dimensions
  // are fixed or measured.
  void compute(NodeId root, Size available);

  // Location relative to the parent node's origin, and size; valid after compute.
  Point location(NodeId node) const { return nodes_.at(node).location; }
  Size size(NodeId node) const { return nodes_.at(node).size; }
  const std::vector<NodeId>& children(NodeId node) const { return nodes_.at(node).children; }
  std::size_t node_count() const { return nodes_.size(); }
  void clear() { nodes_.clear(); }

 private:
  struct Node {
    LayoutStyle style;
    std::vector<NodeId> children;
    Widget* widget = nullptr;
    Point location;
    Size size;
  };
  Size resolve(const Node& n, Size available, std::optional<double> width, std::optional<double> height);
  void place(NodeId node);
  std::vector<Node> nodes_;
};

}  // namespace vesk_ui
