// SPDX-License-Identifier: MIT
// Values by name in one vector kept in the order of the names: the few
// types of a partition, the partitions of an interval. Built anew for each
// interval, where a tree of nodes cost an allocation a name.
#ifndef VARNOK_REPORT_NAME_MAP_H
#define VARNOK_REPORT_NAME_MAP_H

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace varnok::report {

template <typename Value> class NameMap {
  public:
    using Entry = std::pair<std::string, Value>;
    using iterator = typename std::vector<Entry>::iterator;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    [[nodiscard]] iterator begin() { return entries_.begin(); }
    [[nodiscard]] iterator end() { return entries_.end(); }
    [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const { return entries_.end(); }
    [[nodiscard]] size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    void reserve(size_t count) { entries_.reserve(count); }

    [[nodiscard]] iterator find(const std::string &name) {
        const iterator found = lower(name);
        return found != entries_.end() && found->first == name ? found : entries_.end();
    }
    [[nodiscard]] const_iterator find(const std::string &name) const {
        const auto found = std::lower_bound(entries_.begin(), entries_.end(), name, before);
        return found != entries_.end() && found->first == name ? found : entries_.end();
    }
    // The value of name, a new one where there is none; names that come in
    // order go to the end at once.
    Value &operator[](const std::string &name) {
        if (entries_.empty() || entries_.back().first < name) {
            return entries_.emplace_back(name, Value{}).second;
        }
        const iterator found = lower(name);
        if (found != entries_.end() && found->first == name) {
            return found->second;
        }
        return entries_.insert(found, Entry(name, Value{}))->second;
    }

  private:
    static bool before(const Entry &entry, const std::string &name) { return entry.first < name; }
    iterator lower(const std::string &name) {
        return std::lower_bound(entries_.begin(), entries_.end(), name, before);
    }

    std::vector<Entry> entries_;
};

} // namespace varnok::report

#endif
