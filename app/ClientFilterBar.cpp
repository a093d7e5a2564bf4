#include "app/ClientFilterBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "app/ElidedLabel.h"

namespace tovrin {

namespace {

// In the order of TStateFilter.
const char* const kStateCaptions[] = {QT_TRANSLATE_NOOP("tovrin::TClientFilterBar", "全部"),
                                      QT_TRANSLATE_NOOP("tovrin::TClientFilterBar", "无响应"),
                                      QT_TRANSLATE_NOOP("tovrin::TClientFilterBar", "已验证"),
                                      QT_TRANSLATE_NOOP("tovrin::TClientFilterBar", "未验证"),
                                      QT_TRANSLATE_NOOP("tovrin::TClientFilterBar", "已选")};

}  // namespace

TClientFilterBar::TClientFilterBar(TClientSortFilterProxy& proxy, QWidget* parent)
    : QWidget(parent), FProxy(proxy) {
  setObjectName(QStringLiteral("pnlFilter"));
  auto* label = new QLabel(tr("筛选:"), this);
  edFilter = new QLineEdit(this);
  edFilter->setObjectName(QStringLiteral("edFilter"));
  edFilter->setAccessibleName(tr("筛选"));
  edFilter->setPlaceholderText(tr("名称、OS、工作、位置或地址 (Ctrl+F, Esc 清除)"));
  edFilter->setClearButtonEnabled(true);
  edFilter->installEventFilter(this);
  label->setBuddy(edFilter);
  // Elided, so that a long error never widens the window.
  lbProblem = new TElidedLabel(this);
  lbProblem->setObjectName(QStringLiteral("lbFilterProblem"));
  lbProblem->setTextFormat(Qt::PlainText);
  lbProblem->setStyleSheet(QStringLiteral("color: #b00020"));
  lbProblem->setMinimumWidth(0);
  lbProblem->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lbProblem->hide();
  cbState = new QComboBox(this);
  cbState->setObjectName(QStringLiteral("cbStateFilter"));
  cbState->setAccessibleName(tr("状态筛选"));
  for (const char* caption : kStateCaptions) cbState->addItem(tr(caption));
  btnQuietFirst = new QToolButton(this);
  btnQuietFirst->setObjectName(QStringLiteral("btnNotRespondingFirst"));
  btnQuietFirst->setText(tr("无响应优先"));
  btnQuietFirst->setToolTip(tr("无响应的客户端排在最前"));
  btnQuietFirst->setCheckable(true);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(label);
  row->addWidget(edFilter, 1);
  row->addWidget(lbProblem, 1);
  row->addWidget(cbState);
  row->addWidget(btnQuietFirst);

  connect(edFilter, &QLineEdit::textChanged, this, &TClientFilterBar::TextChanged);
  connect(cbState, &QComboBox::currentIndexChanged, this, [this](int index) {
    FProxy.SetStateFilter(static_cast<TStateFilter>(std::max(index, 0)));
    emit Changed();
  });
  connect(btnQuietFirst, &QToolButton::toggled, this, [this](bool first) {
    FProxy.SetNotRespondingFirst(first);
    emit Changed();
  });
}

void TClientFilterBar::FocusText() {
  edFilter->setFocus(Qt::ShortcutFocusReason);
  edFilter->selectAll();
}

QString TClientFilterBar::Text() const { return edFilter->text(); }
void TClientFilterBar::SetText(const QString& text) { edFilter->setText(text); }
TStateFilter TClientFilterBar::State() const { return FProxy.StateFilter(); }
void TClientFilterBar::SetState(TStateFilter state) { cbState->setCurrentIndex(int(state)); }
QString TClientFilterBar::Problem() const { return lbProblem->text(); }
bool TClientFilterBar::NotRespondingFirst() const { return btnQuietFirst->isChecked(); }
void TClientFilterBar::SetNotRespondingFirst(bool first) { btnQuietFirst->setChecked(first); }

void TClientFilterBar::TextChanged(const QString& text) {
  QString problem;
  if (text.startsWith(QLatin1Char('='))) {
    std::optional<std::function<bool(int)>> test;
    if (!FCompiler)
      problem = tr("此版本不支持表达式筛选");
    else
      test = FCompiler(text.mid(1), problem);
    FProxy.SetFilterText(QString());
    FProxy.SetExpressionFilter(test ? std::move(*test) : std::function<bool(int)>());
  } else {
    FProxy.SetExpressionFilter({});
    FProxy.SetFilterText(text);
  }
  edFilter->setToolTip(problem);
  edFilter->setAccessibleDescription(problem);
  lbProblem->setText(problem);
  lbProblem->setVisible(!problem.isEmpty());
  emit Changed();
}

bool TClientFilterBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edFilter && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !edFilter->text().isEmpty()) {
    edFilter->clear();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tovrin
