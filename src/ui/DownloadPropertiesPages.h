#pragma once
// The six pages of the download property sheet: General, Authorization, Connection, Protocol,
// Proxy and Miscellaneous. Each page shows its part of the DownloadPropertiesModel, writes every
// change the user makes back into it at once and keeps its controls enabled as the model says.
// The sheet asks the model whether the whole of it may be applied.
//
// Every control carries its control id, so that the language texts (LocalizeDialog) and the
// "What's This?" help find it.
// UI thread only.

#include "app/ContextHelp.h"
#include "manager/DownloadPropertiesModel.h"

#include <QCheckBox>
#include <QWidget>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace torvik {

class LanguageTable;
class NumberEdit;
class WhatsThisHelp;

// A check box with the third state of a disagreeing selection: a click on it unchecks it, and
// from then on it toggles between checked and unchecked.
class TriStateCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    explicit TriStateCheckBox(QWidget* parent = nullptr);
    void SetTriState(TriState state);
    [[nodiscard]] TriState GetTriState() const;

  protected:
    void nextCheckState() override;
};

class DownloadPropertiesPage : public QWidget {
    Q_OBJECT
  public:
    DownloadPropertiesPage(DownloadPropertiesModel& model, const LanguageTable& language,
                           QWidget* parent);

    [[nodiscard]] virtual PropertyPage Kind() const = 0;
    [[nodiscard]] virtual int TitleString() const = 0;
    // Fills the controls from the model.
    virtual void ShowModel() = 0;
    // Texts from the language table.
    virtual void Relabel() = 0;
    // Leaving the page; false (after telling the user) keeps it.
    virtual bool Leave() { return true; }

  protected:
    virtual void UpdateEnabling() {}
    void InstallHelp(std::vector<HelpTopic> table);
    // A refusal: the message box, then the control focused with its text selected.
    void ShowRefusal(const PropertyRefusal& refusal);

    DownloadPropertiesModel& model_; // outlives the page
    const LanguageTable& language_;  // outlives every window
    bool showing_ = false;           // true while ShowModel fills the controls
};

class CDownloadProperties_GeneralPage final : public DownloadPropertiesPage {
    Q_OBJECT
  public:
    CDownloadProperties_GeneralPage(DownloadPropertiesModel& model, const LanguageTable& language,
                                    QWidget* parent = nullptr);
    PropertyPage Kind() const override { return PropertyPage::General; }
    int TitleString() const override { return property_pages::kGeneralTitle; }
    void ShowModel() override;
    void Relabel() override;

  private:
    void UpdatePriorityLabel();

    QLineEdit* url_;
    QLineEdit* file_;
    QLabel* urlLabel_;
    QLabel* fileLabel_;
    QComboBox* group_;
    QLineEdit* comment_;
    QLabel* commentLabel_;
    QSlider* priority_;
    QLabel* priorityLabel_;
};

class CDownloadProperties_AuthorizationPage final : public DownloadPropertiesPage {
    Q_OBJECT
  public:
    CDownloadProperties_AuthorizationPage(DownloadPropertiesModel& model,
                                          const LanguageTable& language, QWidget* parent = nullptr);
    PropertyPage Kind() const override { return PropertyPage::Authorization; }
    int TitleString() const override { return property_pages::kAuthorizationTitle; }
    void ShowModel() override;
    void Relabel() override;

  protected:
    void UpdateEnabling() override;

  private:
    TriStateCheckBox* login_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLabel* userLabel_;
    QLabel* passwordLabel_;
};

class CDownloadProperties_ConnectionPage final : public DownloadPropertiesPage {
    Q_OBJECT
  public:
    CDownloadProperties_ConnectionPage(DownloadPropertiesModel& model,
                                       const LanguageTable& language, QWidget* parent = nullptr);
    PropertyPage Kind() const override { return PropertyPage::Connection; }
    int TitleString() const override { return property_pages::kConnectionTitle; }
    void ShowModel() override;
    void Relabel() override;

  protected:
    void UpdateEnabling() override;

  private:
    void FillUnits();

    NumberEdit* pause_;
    TriStateCheckBox* limitAttempts_;
    NumberEdit* attempts_;
    NumberEdit* timeout_;
    QLineEdit* minSize_;
    QComboBox* minSizeUnit_;
    NumberEdit* maxSections_;
    TriStateCheckBox* limitTraffic_;
    QLineEdit* trafficLimit_;
    QComboBox* trafficUnit_;
    TriStateCheckBox* ignore_;
};

class CDownloadProperties_ProtocolPage final : public DownloadPropertiesPage {
    Q_OBJECT
  public:
    CDownloadProperties_ProtocolPage(DownloadPropertiesModel& model, const LanguageTable& language,
                                     QWidget* parent = nullptr);
    PropertyPage Kind() const override { return PropertyPage::Protocol; }
    int TitleString() const override { return property_pages::kProtocolTitle; }
    void ShowModel() override;
    void Relabel() override;

  protected:
    void UpdateEnabling() override;

  private:
    QComboBox* agent_;
    QLineEdit* referer_;
    TriStateCheckBox* http11_;
    TriStateCheckBox* cookie_;
    TriStateCheckBox* passive_;
    QButtonGroup* transfer_;
    QLineEdit* asciiExts_;
};

class CDownloadProperties_ProxyPage final : public DownloadPropertiesPage {
    Q_OBJECT
  public:
    CDownloadProperties_ProxyPage(DownloadPropertiesModel& model, const LanguageTable& language,
                                  QWidget* parent = nullptr);
    PropertyPage Kind() const override { return PropertyPage::Proxy; }
    int TitleString() const override { return property_pages::kProxyTitle; }
    void ShowModel() override;
    void Relabel() override;

    // The protocol list of the page (for tests).
    [[nodiscard]] QComboBox* ProtocolList() const { return protocol_; }

  protected:
    void UpdateEnabling() override;

  private:
    void ShowEntryFields();
    void OnProtocolChosen(int index);

    QButtonGroup* access_;
    QComboBox* protocol_;
    QLineEdit* address_;
    QLineEdit* port_;
    TriStateCheckBox* needLogin_;
    QLineEdit* user_;
    QLineEdit* password_;
    std::vector<QWidget*> manualControls_;
    std::vector<QWidget*> loginControls_;
};

class CDownloadProperties_MiscPage final : public DownloadPropertiesPage {
    Q_OBJECT
  public:
    CDownloadProperties_MiscPage(DownloadPropertiesModel& model, const LanguageTable& language,
                                 QWidget* parent = nullptr);
    PropertyPage Kind() const override { return PropertyPage::Misc; }
    int TitleString() const override { return property_pages::kMiscTitle; }
    void ShowModel() override;
    void Relabel() override;

  protected:
    void UpdateEnabling() override;

  private:
    void FillLists();

    QComboBox* alreadyExist_;
    TriStateCheckBox* reserve_;
    TriStateCheckBox* useAddExt_;
    QLineEdit* addExt_;
    TriStateCheckBox* noRestart_;
    QComboBox* sizeChange_;
    TriStateCheckBox* notFound_;
    TriStateCheckBox* accessDenied_;
};

} // namespace torvik
