#include "player/widget/file_dialogs.h"

#include <QFileDialog>
#include <QRegularExpression>

namespace vantorel::player {

QStringList nameFilters(const std::vector<FileFilter>& filters) {
  static const QRegularExpression blank("\\s");
  // A closing group in parentheses that holds a wildcard.
  static const QRegularExpression trailingGroup("\\s*\\([^()]*\\*[^()]*\\)$");
  QStringList out;
  for (const FileFilter& f : filters) {
    QStringList patterns;
    for (const QString& p : QString::fromStdString(f.extension).split(';')) {
      // Qt separates patterns with blanks, so a pattern cannot hold one.
      const QString pattern = p.trimmed();
      if (!pattern.isEmpty() && !pattern.contains(blank)) patterns << pattern;
    }
    if (patterns.isEmpty()) continue;
    // Authors often repeat the patterns in the description ("Images
    // (*.jpg, *.png)"); Qt reads the last group in parentheses as the
    // patterns, so a closing group holding a wildcard gives way to the
    // real list.
    QString label = QString::fromStdString(f.description).simplified();
    QString bare = label;
    bare.remove(trailingGroup);
    if (!bare.isEmpty()) label = bare;
    out << label + " (" + patterns.join(' ') + ")";
  }
  return out;
}

namespace {

void offer(QFileDialog& dialog, const std::vector<FileFilter>& filters) {
  const QStringList list = nameFilters(filters);
  if (!list.isEmpty()) dialog.setNameFilters(list);
}

std::vector<std::string> chosen(QFileDialog& dialog) {
  std::vector<std::string> paths;
  if (dialog.exec() != QDialog::Accepted) return paths;
  for (const QString& file : dialog.selectedFiles()) paths.push_back(file.toStdString());
  return paths;
}

}  // namespace

std::vector<std::string> QtFileChooser::chooseToOpen(const std::vector<FileFilter>& filters,
                                                     bool many) {
  QFileDialog dialog(parent_, many ? QObject::tr("Select Files") : QObject::tr("Select File"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(many ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  offer(dialog, filters);
  return chosen(dialog);
}

std::string QtFileChooser::chooseToSave(const std::string& defaultName) {
  QFileDialog dialog(parent_, QObject::tr("Save File"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!defaultName.empty()) dialog.selectFile(QString::fromStdString(defaultName));
  std::vector<std::string> paths = chosen(dialog);
  return paths.empty() ? std::string() : paths.front();
}

}  // namespace vantorel::player
