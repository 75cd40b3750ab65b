#pragma once
// View entities: a view's state lives in a slot owned by strong handles (Entity) and
// observed by weak ones (WeakEntity). State is changed only inside `update`, which
// hands the view its Context; an update never re-enters its own entity. Context and
// the definition of `update` are in ui/app.h, which users of entities include.
// UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/result.h"

namespace ui {

class App;

namespace detail {
struct EntitySlotBase {
  uint64_t id = 0;
  bool borrowed = false;
  virtual ~EntitySlotBase() = default;
};
template <typename T>
struct EntitySlot : EntitySlotBase {
  template <typename... A>
  explicit EntitySlot(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
};
// Marks a slot borrowed for the duration of an update; re-entry is an error.
struct BorrowGuard {
  EntitySlotBase* s;
  explicit BorrowGuard(EntitySlotBase* slot) : s(slot) { s->borrowed = true; }
  ~BorrowGuard() { s->borrowed = false; }
};
base::Error reentrant_error(uint64_t id);
// Work bound to a weak handle does nothing once its entity is gone; any other failed
// update (one that re-enters its own entity) is a fault, logged under "ui".
void log_failed_update(const base::Status& status);
}  // namespace detail

template <typename T>
class Context;
template <typename T>
class WeakEntity;

// A strong handle: the entity lives while a strong handle does.
template <typename T>
class Entity {
 public:
  Entity() = default;
  explicit Entity(std::shared_ptr<detail::EntitySlot<T>> s) : slot_(std::move(s)) {}
  uint64_t entity_id() const { return slot_ ? slot_->id : 0; }
  const T& read() const { return slot_->value; }
  WeakEntity<T> downgrade() const { return WeakEntity<T>(slot_); }
  // Runs f(T&, Context<T>&). Updating an entity that is already being updated is
  // reported as an error and f does not run.
  template <typename F>
  base::Status update(App& app, F&& f) const;
  explicit operator bool() const { return slot_ != nullptr; }
  const std::shared_ptr<detail::EntitySlot<T>>& slot() const { return slot_; }

 private:
  std::shared_ptr<detail::EntitySlot<T>> slot_;
};

template <typename T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(std::weak_ptr<detail::EntitySlot<T>> s) : slot_(std::move(s)) {}
  std::optional<Entity<T>> upgrade() const {
    if (auto s = slot_.lock()) return Entity<T>(std::move(s));
    return std::nullopt;
  }
  // Fails when the entity is gone or already being updated.
  template <typename F>
  base::Status update(App& app, F&& f) const {
    auto e = upgrade();
    if (!e) return base::Error("entity was released", base::ErrorKind::NotFound);
    return e->update(app, std::forward<F>(f));
  }

 private:
  std::weak_ptr<detail::EntitySlot<T>> slot_;
};

using TimerId = uint64_t;

}  // namespace ui
