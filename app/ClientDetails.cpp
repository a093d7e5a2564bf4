#include "app/ClientDetails.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/HistorySparklines.h"
#include "support/PrintableText.h"

namespace tovrin {

namespace {

enum TField {
  fdName,
  fdAddress,
  fdState,
  fdMissedTicks,
  fdLastAnswer,
  fdVerified,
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

const char16_t* const kFieldCaptions[fdCount] = {
    u"客户端名称", u"地址",     u"状态",         u"连续未应答", u"上次应答",
    u"已验证",     u"CPU 速度", u"核心",         u"OS 版本",    u"激活的工作",
    u"工作队列",   u"工作完成", u"平均工作时间", u"位置"};

}  // namespace

TClientDetails::TClientDetails(const TClientTableModel& model, TClientDetailsSources sources,
                               QWidget* parent)
    : QDialog(parent), FModel(model), FSources(std::move(sources)) {
  setObjectName(QStringLiteral("dlgClientDetails"));
  setAccessibleName(QStringLiteral("详情"));
  setWindowTitle(QStringLiteral("详情"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  FFields = new QFormLayout;
  for (int field = 0; field < fdCount; ++field) {
    auto* value = new QLabel(this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setTextFormat(Qt::PlainText);
    value->setWordWrap(true);
    const QString caption = QString::fromUtf16(kFieldCaptions[field]);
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
  auto* logBox = new QGroupBox(QStringLiteral("日志与指令"), this);
  FLog = new QPlainTextEdit(logBox);
  FLog->setObjectName(QStringLiteral("mmClientLog"));
  FLog->setAccessibleName(QStringLiteral("日志与指令"));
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

void TClientDetails::SetField(int index, const QString& value) { FValues[index]->setText(value); }

void TClientDetails::Refresh() {
  if (!FClient) return;
  const QString address = QStringLiteral("%1:%2").arg(FClient->IP).arg(FClient->Port);
  const int row = FModel.RowOf(*FClient);
  if (row < 0) {
    for (int field = 0; field < fdCount; ++field) SetField(field, QString());
    SetField(fdAddress, address);
    SetField(fdState, QStringLiteral("已不在列表中"));
  } else {
    const TClientInfo& client = FModel.Clients().GetClientInfo(row);
    const TClientState* state = FModel.StateAt(row);
    SetField(fdName, PrintableText(client.Name()));
    SetField(fdAddress, address);
    SetField(fdState,
             !state || state->Responding
                 ? QStringLiteral("响应")
                 : QStringLiteral("自 %1 起无响应").arg(DateTimeText(state->NotRespondingSince)));
    SetField(fdMissedTicks, QString::number(state ? state->MissedTicks : 0));
    SetField(fdLastAnswer, state && state->LastAnswer > 0
                               ? DateTimeText(state->LastAnswer) + QStringLiteral(" (") +
                                     FModel.CellText(row, ccLastAnswer) + QLatin1Char(')')
                               : QStringLiteral("—"));
    SetField(fdVerified, FModel.IsVerified(row) ? QStringLiteral("是: 应答带有该客户端的签名")
                                                : QStringLiteral("否"));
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
    SetField(fdAverageJobDuration, QStringLiteral("%1 秒").arg(client.AverageJobDuration()));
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
      lines << QStringLiteral("%1 指令 %2, 参数 \"%3\"")
                   .arg(entry->Sent.toString(QStringLiteral("HH:mm:ss")), entry->Command,
                        entry->Param);
  FLog->setPlainText(lines.join(QLatin1Char('\n')));
  setWindowTitle(QStringLiteral("详情 - %1")
                     .arg(FValues[fdName]->text().isEmpty() ? address : FValues[fdName]->text()));
}

QStringList TClientDetails::FieldLines() const {
  QStringList lines;
  for (int field = 0; field < fdCount; ++field)
    lines << QString::fromUtf16(kFieldCaptions[field]) + QStringLiteral(": ") +
                 FValues[field]->text();
  return lines;
}

}  // namespace tovrin
