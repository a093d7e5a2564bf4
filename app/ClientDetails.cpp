#include "app/ClientDetails.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "app/HistorySparklines.h"
#include "app/ReadOnlyFieldAccessible.h"
#include "support/PrintableText.h"

namespace tovrin {

namespace {

enum TField {
  fdName,
  fdAddress,
  fdPresenceFile,
  fdOwner,
  fdState,
  fdMissedTicks,
  fdFirstSeen,
  fdLastAnswer,
  fdAnswerTime,
  fdVerified,
  fdKeyID,
  fdClockSkew,
  fdCPUSpeed,
  fdCores,
  fdOSVersion,
  fdCurrentJob,
  fdJobQueueLength,
  fdJobsDone,
  fdAverageJobDuration,
  fdExeLocation,
  fdCount
};

const char* const kFieldCaptions[fdCount] = {
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "客户端名称"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "地址"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "存在文件"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "所有者"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "状态"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "连续未应答"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "首次应答"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "上次应答"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "应答时间"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "已验证"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "密钥 ID"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "时钟偏差"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "CPU 速度"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "核心"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "OS 版本"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "激活的工作"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "工作队列"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "工作完成"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "平均工作时间"),
    QT_TRANSLATE_NOOP("tovrin::TClientDetails", "位置")};

}  // namespace

TClientDetails::TClientDetails(const TClientTableModel& model, TClientDetailsSources sources,
                               QWidget* parent)
    : QDialog(parent), FModel(model), FSources(std::move(sources)) {
  InstallReadOnlyFieldAccessible();
  setObjectName(QStringLiteral("dlgClientDetails"));
  setAccessibleName(tr("详情"));
  setWindowTitle(tr("详情"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  FFields = new QFormLayout;
  for (int field = 0; field < fdCount; ++field) {
    // Read-only fields: selectable and copied like text, and said to be read-only to a screen
    // reader, which a label is not.
    auto* value = new QLineEdit;
    value->setReadOnly(true);  // before a screen reader first asks for it
    value->setFrame(false);
    value->setObjectName(QStringLiteral("edDetail%1").arg(field));
    const QString caption = tr(kFieldCaptions[field]);
    value->setAccessibleName(caption);
    FFields->addRow(caption + QLatin1Char(':'), value);
    FValues.push_back(value);
  }
  layout->addLayout(FFields);
  FSections = new QVBoxLayout;
  layout->addLayout(FSections);
  if (FSources.HistoryFile) {
    FHistory = new THistorySparklines;
    AddSection(tr("过去 24 小时"), FHistory);
  }
  auto* logBox = new QGroupBox(tr("日志与指令"), this);
  FLog = new QPlainTextEdit(logBox);
  FLog->setObjectName(QStringLiteral("mmClientLog"));
  FLog->setAccessibleName(tr("日志与指令"));
  FLog->setReadOnly(true);
  FLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  (new QVBoxLayout(logBox))->addWidget(FLog);
  layout->addWidget(logBox, 1);
  resize(560, 560);
}

void TClientDetails::AddSection(const QString& title, QWidget* section) {
  auto* box = new QGroupBox(title, this);
  section->setParent(box);
  (new QVBoxLayout(box))->addWidget(section);
  FSections->addWidget(box);
}

void TClientDetails::ShowClient(int modelRow) {
  FClient = FModel.ClientAt(modelRow);
  if (!FClient) return;
  Refresh();
  if (FHistory) FHistory->ShowClient(FSources.HistoryFile(), *FClient);
  show();
  raise();
  activateWindow();
  emit ClientShown(*FClient);
}

void TClientDetails::SetField(int index, const QString& value) {
  FValues[index]->setText(value);
  // Long values (a path, an OS) start at their beginning, and say all of it on hovering.
  FValues[index]->setCursorPosition(0);
  FValues[index]->setToolTip(value);
}

void TClientDetails::SetAnswerFields(const TClientState* state) {
  const QString none = QStringLiteral("—");
  SetField(fdFirstSeen, state && state->FirstSeen > 0 ? DateTimeText(state->FirstSeen) : none);
  const QString answerTime = AnswerTimeText(state);
  SetField(fdAnswerTime, answerTime.isEmpty() ? none : answerTime);
  SetField(fdKeyID, state && !state->KeyID.isEmpty()
                        ? tr("%1 (已验证)").arg(PrintableText(state->KeyID))
                        : tr("— (应答未签名)"));
  if (state && state->ClockSkewMs) {
    const double seconds = double(*state->ClockSkewMs) / 1000.0;
    SetField(fdClockSkew,
             (seconds >= 0 ? tr("快 %1 秒") : tr("慢 %1 秒")).arg(std::abs(seconds), 0, 'f', 3));
  } else {
    SetField(fdClockSkew, none);
  }
}

void TClientDetails::Refresh() {
  if (!FClient) return;
  const QString address = QStringLiteral("%1:%2").arg(FClient->IP).arg(FClient->Port);
  const int row = FModel.RowOf(*FClient);
  if (row < 0) {
    for (int field = 0; field < fdCount; ++field) SetField(field, QString());
    SetField(fdAddress, address);
    SetField(fdState, tr("已不在列表中"));
  } else {
    const TClientInfo& client = FModel.Clients().GetClientInfo(row);
    const TClientState* state = FModel.StateAt(row);
    SetField(fdName, PrintableText(client.Name()));
    SetField(fdAddress, address);
    SetField(fdState, !state || state->Responding
                          ? tr("响应")
                          : tr("自 %1 起无响应").arg(DateTimeText(state->NotRespondingSince)));
    SetField(fdMissedTicks, QString::number(state ? state->MissedTicks : 0));
    SetField(fdLastAnswer, state && state->LastAnswer > 0
                               ? DateTimeText(state->LastAnswer) + QStringLiteral(" (") +
                                     FModel.CellText(row, ccLastAnswer) + QLatin1Char(')')
                               : QStringLiteral("—"));
    SetAnswerFields(state);
    const TPresence* presence = FModel.PresenceAt(row);
    SetField(fdPresenceFile, presence ? PrintableText(presence->FileName) : QStringLiteral("—"));
    SetField(fdOwner, presence ? PrintableText(presence->OwnerName) : QStringLiteral("—"));
    SetField(fdVerified, FModel.IsVerified(row) ? tr("是: 应答带有该客户端的签名") : tr("否"));
    SetField(fdCPUSpeed, FModel.CellText(row, ccCPUSpeed));
    SetField(fdCores, QString::number(client.NrCores()));
    SetField(fdOSVersion, PrintableText(client.OSVersion()));
    SetField(
        fdCurrentJob,
        client.CurrentJob().isEmpty()
            ? QStringLiteral("—")
            : QStringLiteral("%1 (%2 %)").arg(client.CurrentJob()).arg(client.CurrentJobPos()));
    SetField(fdJobQueueLength, QString::number(client.JobQueueLength()));
    SetField(fdJobsDone, QString::number(client.NrJobsDone()));
    SetField(fdAverageJobDuration, tr("%1 秒").arg(client.AverageJobDuration()));
    SetField(fdExeLocation, PrintableText(client.ExeLocation()));
  }
  QStringList lines;
  if (FSources.LogLines) {
    lines = FSources.LogLines(address);
    const QString name = FValues[fdName]->text();
    if (!name.isEmpty())
      for (const QString& line : FSources.LogLines(name))
        if (!lines.contains(line)) lines << line;
  }
  if (FSources.Commands)
    for (const TSentCommandLog::TEntry* entry : FSources.Commands->SentTo(*FClient))
      lines << tr("%1 指令 %2, 参数 \"%3\"")
                   .arg(entry->Sent.toString(QStringLiteral("HH:mm:ss")), entry->Command,
                        entry->Param);
  FLog->setPlainText(lines.join(QLatin1Char('\n')));
  setWindowTitle(
      tr("详情 - %1").arg(FValues[fdName]->text().isEmpty() ? address : FValues[fdName]->text()));
}

QStringList TClientDetails::FieldLines() const {
  QStringList lines;
  for (int field = 0; field < fdCount; ++field)
    lines << tr(kFieldCaptions[field]) + QStringLiteral(": ") + FValues[field]->text();
  return lines;
}

}  // namespace tovrin
