// TPreviewForm: a read-only look at the first records of a table, for both
// programs, so that text in the wrong code page shows before a conversion
// rather than after it. The window has its own "Кодировка" choice; it reads
// the table again, opening and closing it, whenever that choice changes, and
// never keeps it open in between.
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <string>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QTableWidget;

namespace dialogs {

class TPreviewForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::size_t kShownRecords = 100;
  using ErrorSink = std::function<void(QWidget* parent, const QString& message)>;

  // A window of its own, closed and destroyed with owner; errors are shown
  // through the prompts both programs share.
  explicit TPreviewForm(QWidget* owner);
  // As above, errors going to showError (none shown when it is empty).
  TPreviewForm(QWidget* owner, ErrorSink showError);

  QGroupBox* RG;  // "Кодировка": "Нет", "ANCII", "ANSI "
  QTableWidget* Grid;
  QLabel* CountText;

  // Reads path (without extension) with the code page choice 0..2 and shows
  // the window in front. False when the table cannot be read: the error has
  // been reported, and a window that was not open stays closed.
  bool ShowTable(const std::string& path, int codePage);
  // Sets the choice from outside, reading the table again when it changes;
  // CodePageChosen is not emitted.
  void SetCodePage(int codePage);
  int CodePage() const { return codePage_; }
  const std::string& TablePath() const { return path_; }

 signals:
  // The user chose another code page in this window.
  void CodePageChosen(int codePage);

 private:
  bool Reload();
  void Clear();

  QButtonGroup* group_;
  ErrorSink showError_;
  std::string path_;
  int codePage_ = 0;
  bool placed_ = false;
};

}  // namespace dialogs
