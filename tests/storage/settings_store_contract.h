#pragma once
// What every settings store promises, checked on each of them: the in-memory store the portable
// tests use (settings_store_contract_test.cpp) and the real registry (settings_store_test_win32.cpp),
// so that the stand-in is held to the real thing. The cases are in settings_store_contract_test.cpp;
// a store joins them with
//   INSTANTIATE_TEST_SUITE_P(Name, SettingsStoreContract, ::testing::Values(SettingsStoreKind{...}),
//                            settings_store_kind_name);

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "storage/settings_store.h"

namespace quarn::testing {

// A store over a key of its own that does not exist yet, and what removes that key again (may be
// empty).
using MadeSettingsStore = std::pair<std::unique_ptr<SettingsStore>, std::function<void()>>;

struct SettingsStoreKind {
    std::string name;
    std::function<MadeSettingsStore()> make;

    friend std::ostream& operator<<(std::ostream& out, const SettingsStoreKind& kind) { return out << kind.name; }
};

inline std::string settings_store_kind_name(const ::testing::TestParamInfo<SettingsStoreKind>& tested) {
    return tested.param.name;
}

class SettingsStoreContract : public ::testing::TestWithParam<SettingsStoreKind> {
protected:
    void SetUp() override {
        auto [made, remove] = GetParam().make();
        store_ = std::move(made);
        remove_ = std::move(remove);
    }
    void TearDown() override {
        store_.reset();
        if (remove_) remove_();
    }

    SettingsStore& store() { return *store_; }

private:
    std::unique_ptr<SettingsStore> store_;
    std::function<void()> remove_;
};

}  // namespace quarn::testing
