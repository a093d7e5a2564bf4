#include "app/ClientFilterBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace tovrin {

namespace {

// In the order of TStateFilter.
const char16_t* const kStateCaptions[] = {u"全部", u"无响应", u"已验证", u"未验证", u"已选"};

}  // namespace

TClientFilterBar::TClientFilterBar(TClientSortFilterProxy& proxy, QWidget* parent)
    : QWidget(parent), FProxy(proxy) {
  setObjectName(QStringLiteral("pnlFilter"));
  auto* label = new QLabel(QStringLiteral("筛选:"), this);
  edFilter = new QLineEdit(this);
  edFilter->setObjectName(QStringLiteral("edFilter"));
  edFilter->setAccessibleName(QStringLiteral("筛选"));
  edFilter->setPlaceholderText(QStringLiteral("名称、OS、工作、位置或地址 (Ctrl+F, Esc 清除)"));
  edFilter->setClearButtonEnabled(true);
  edFilter->installEventFilter(this);
  label->setBuddy(edFilter);
  cbState = new QComboBox(this);
  cbState->setObjectName(QStringLiteral("cbStateFilter"));
  cbState->setAccessibleName(QStringLiteral("状态筛选"));
  for (const char16_t* caption : kStateCaptions) cbState->addItem(QString::fromUtf16(caption));
  btnQuietFirst = new QToolButton(this);
  btnQuietFirst->setObjectName(QStringLiteral("btnNotRespondingFirst"));
  btnQuietFirst->setText(QStringLiteral("无响应优先"));
  btnQuietFirst->setToolTip(QStringLiteral("无响应的客户端排在最前"));
  btnQuietFirst->setCheckable(true);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(label);
  row->addWidget(edFilter, 1);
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
bool TClientFilterBar::NotRespondingFirst() const { return btnQuietFirst->isChecked(); }
void TClientFilterBar::SetNotRespondingFirst(bool first) { btnQuietFirst->setChecked(first); }

void TClientFilterBar::TextChanged(const QString& text) {
  QString problem;
  if (text.startsWith(QLatin1Char('='))) {
    std::optional<std::function<bool(int)>> test;
    if (!FCompiler)
      problem = QStringLiteral("此版本不支持表达式筛选");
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
