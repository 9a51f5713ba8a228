#pragma once
// The English language file of the source tree, loaded once for the tests of this program.

#include "app/LanguageTable.h"

#include <gtest/gtest.h>
#include <string>

namespace torvik::test {

inline const LanguageTable& EnglishLanguage() {
    static LanguageTable* table = [] {
        auto* language = new LanguageTable;
        EXPECT_TRUE(language->Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
        const int english = language->FindByName("English");
        EXPECT_GE(english, 0);
        EXPECT_TRUE(language->Load(english));
        return language;
    }();
    return *table;
}

} // namespace torvik::test
