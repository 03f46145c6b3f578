// Managed state: one value per type, registered once, handed to command bodies.
#pragma once

#include <any>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace zelvo {

class StateStore {
 public:
  // Returns false and keeps the registered value when the type already has one.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace zelvo
