/*
 * Tests RatingPrompt: how its settings key is formed, the sheet it shows, what each answer stores
 * or opens, and how a stored refusal lasts across a restart but not across a new version. Scripted
 * dialogs supply the answers and record the alerts shown, and a recording opener captures any URL
 * opened. Stored answers are checked both through isAnswered and in the settings file's raw text,
 * after UserDefaults has been pointed at that file afresh.
 */
#include "shell/ratingprompt.h"
#include "shelltestsupport.h"
#include "support/recordingurlopener.h"
#include "support/scripteddialogs.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class RatingPromptTest : public shelltest::AppIdentity {
protected:
    ScopedScriptedDialogs m_dialogs;
    ScopedRecordingUrlOpener m_opener;
    // Declared after the dialog script and the URL opener, so it is built after them and destroyed
    // before them.
    RatingPrompt m_prompt{nullptr};

    // Read as text: QSettings objects in one process share unsaved changes.
    bool storedOnDisk() const {
        // A missing or unreadable file counts as nothing stored. Otherwise the raw file is
        // searched for the line key=true.
        QFile file(settingsFile());
        if (!file.open(QIODevice::ReadOnly)) return false;
        return file.readAll().contains((RatingPrompt::ratingKey() + QStringLiteral("=true")).toUtf8());
    }
};

TEST_F(RatingPromptTest, KeyIsRateNameVersion) {
    // The parts are joined with no separator: Rate, then the name, then the version.
    EXPECT_EQ(RatingPrompt::ratingKey(QStringLiteral("Seamline"), QStringLiteral("1.2.3")), QStringLiteral("RateSeamline1.2.3"));
    EXPECT_EQ(RatingPrompt::ratingKey(), QStringLiteral("Rate") + buildinfo::applicationName() + buildinfo::buildVersion());
}

TEST_F(RatingPromptTest, ShowsTheSheetWithItsThreeAnswers) {
    m_prompt.alertRate();
    ASSERT_EQ(m_dialogs->alerts.size(), 1u);
    const auto& shown = m_dialogs->alerts.front();
    // The prompt is shown as a sheet and not as a free-standing alert.
    EXPECT_TRUE(shown.sheet);
    EXPECT_EQ(shown.alert.messageText, QStringLiteral("Rate the app please"));
    EXPECT_EQ(shown.alert.defaultButton, QStringLiteral("Rate it now"));
    EXPECT_EQ(shown.alert.alternateButton, QStringLiteral("No, thanks"));
    EXPECT_EQ(shown.alert.otherButton, QStringLiteral("Remind me later"));
    EXPECT_EQ(shown.alert.informativeText,
              QStringLiteral("If you enjoy using the app, could I ask you a favour to leave some reviews? It will help us "
                             "to continuously improve the app and give you the best upgrade support and services. Your "
                             "support is highly appreciated!"));
}

TEST_F(RatingPromptTest, AnswersRecordOrOpenTheStoreOrAskAgain) {
    struct Case { int answer; bool recorded; bool opensStore; };
    // Rate it now stores the answer and opens the store. No, thanks stores it only. Remind me
    // later and a cancelled alert store nothing.
    for (const Case& c : {Case{kAlertDefaultReturn, true, true}, Case{kAlertAlternateReturn, true, false},
                          Case{kAlertOtherReturn, false, false},
                          Case{kAlertCancelledReturn, false, false}}) {   // Esc or closed: later
        SCOPED_TRACE(c.answer);
        // The settings are detached, the file is deleted and the settings are reattached, so each
        // case starts with nothing stored.
        UserDefaults::standard().useFile({});
        QFile::remove(settingsFile());
        UserDefaults::standard().useFile(settingsFile());
        // URLs opened in earlier cases are counted, so each case checks only its own.
        const size_t opened = m_opener.opened().size();
        m_dialogs->alertAnswers = {c.answer};
        m_prompt.alertRate();
        EXPECT_EQ(m_prompt.isAnswered(), c.recorded);
        EXPECT_EQ(storedOnDisk(), c.recorded) << "synchronised at once";
        ASSERT_EQ(m_opener.opened().size(), opened + (c.opensStore ? 1 : 0));
        if (c.opensStore) {
            EXPECT_EQ(m_opener.opened().back(), buildinfo::storeUrl());
        }

        // The next export asks again only when nothing was recorded.
        const size_t shown = m_dialogs->alerts.size();
        m_prompt.alertRate();
        // A stored answer suppresses the second prompt, and no stored answer lets it show again.
        EXPECT_EQ(m_dialogs->alerts.size(), shown + (c.recorded ? 0 : 1));
    }
}

TEST_F(RatingPromptTest, NoThanksIsRememberedAfterARestartUntilTheNextBuild) {
    m_dialogs->alertAnswers = {kAlertAlternateReturn};
    m_prompt.alertRate();
    ASSERT_EQ(m_dialogs->alerts.size(), 1u);

    // A restart: the settings are read afresh from the same file.
    UserDefaults::standard().useFile({});
    UserDefaults::standard().useFile(settingsFile());
    RatingPrompt afterRestart(nullptr);
    afterRestart.alertRate();
    EXPECT_EQ(m_dialogs->alerts.size(), 1u) << "not asked again";

    // A changed version gives a different key, under which nothing is stored yet.
    QCoreApplication::setApplicationVersion(buildinfo::buildVersion() + QStringLiteral(".1"));
    afterRestart.alertRate();
    EXPECT_EQ(m_dialogs->alerts.size(), 2u) << "a new build asks again";
}

TEST(StoreUrl, DefaultsToTheAppStreamAddressOfTheAppId) {
    // Holds for the default build settings; a build with its own store page sets SEAMLINE_STORE_URL.
    if (buildinfo::storeUrl().scheme() != QLatin1String("appstream")) GTEST_SKIP() << "built with its own store page";
    EXPECT_EQ(buildinfo::storeUrl(), QUrl(QStringLiteral("appstream://") + buildinfo::applicationId()));
}

}  // namespace
