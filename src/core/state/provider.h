#pragma once
// The small state container: a Provider<T> describes a holder, the container creates it on
// first read and keeps it until the container goes away (holders die in reverse order).
// Derived values recompute lazily after their source announces a change.
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace halvo {

class ProviderContainer;

template <typename T>
struct Provider {
    std::function<std::unique_ptr<T>(ProviderContainer&)> create;
};

class ProviderContainer {
  public:
    ProviderContainer() = default;
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;
    ~ProviderContainer() {
        while (!_order.empty()) _order.pop_back();
    }

    template <typename T>
    T& read(const Provider<T>& provider) {
        if (auto it = _holders.find(&provider); it != _holders.end()) return *static_cast<T*>(it->second);
        std::unique_ptr<T> made = provider.create(*this);
        T* holder = made.get();
        _order.push_back(std::shared_ptr<void>(std::move(made)));
        _holders.emplace(&provider, holder);
        return *holder;
    }

    // Puts `holder` in place of what `provider` would create (tests: fakes of platform
    // services). Only before the first read.
    template <typename T>
    T& set(const Provider<T>& provider, std::unique_ptr<T> holder) {
        T* raw = holder.get();
        _order.push_back(std::shared_ptr<void>(std::move(holder)));
        _holders[&provider] = raw;
        return *raw;
    }

    template <typename T>
    bool exists(const Provider<T>& provider) const {
        return _holders.count(&provider) > 0;
    }

  private:
    std::unordered_map<const void*, void*> _holders;
    std::vector<std::shared_ptr<void>> _order;
};

// What every holder that can change offers: a changed() signal.
class Notifier : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  Q_SIGNALS:
    void changed();
};

// A value computed from another holder, recomputed on the first read after it changed.
template <typename V>
class Computed : public Notifier {
  public:
    template <typename Source, typename Signal>
    Computed(Source* source, Signal signal, std::function<V()> compute) : _compute(std::move(compute)) {
        QObject::connect(source, signal, this, [this] {
            _value.reset();
            Q_EMIT changed();
        });
    }

    const V& value() {
        if (!_value) _value = _compute();
        return *_value;
    }

  private:
    std::function<V()> _compute;
    std::optional<V> _value;
};

}  // namespace halvo
