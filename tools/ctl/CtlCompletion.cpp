/*
 * Fills the shell templates with the tool's command, format, field and option names, and writes
 * the client cache that the filled scripts read. The names come from the lists that CtlOptions and
 * ClientFields supply, so the scripts follow a change there once they are printed again. The
 * scripts work out the cache path in shell code of their own and cut the lines at a tab. A change
 * to the path or line layout on the C++ side therefore needs the same change in both templates.
 */
#include "tools/ctl/CtlCompletion.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include "roster/ClientFields.h"
#include "tools/ctl/CtlOptions.h"

namespace tovrin {

namespace {

// The bash script. %1 the commands, %2 the formats, %3 the field names, %4 the case arms of
// each command's options.
const char* const kBash =
    R"script(# Completion of tovrin-ctl for bash; printed by "tovrin-ctl completion bash".
_tovrin_ctl() {
    local line=${COMP_LINE:0:COMP_POINT}
    local cur=${line##*[[:space:]]}
    local -a words
    read -ra words <<< "${line%"$cur"}"
    local prev=${words[${#words[@]}-1]}
    local command= word
    for word in "${words[@]:1}"; do
        case " %1 " in *" $word "*) command=$word; break ;; esac
    done
    local clients=${XDG_CACHE_HOME:-$HOME/.cache}/tovrin/ctl-clients
    local candidates=
    COMPREPLY=()
    case $prev in
        --format) candidates="%2" ;;
        -o|--columns)
            local head=
            [[ $cur == *,* ]] && head=${cur%,*},
            COMPREPLY=($(compgen -P "$head" -W "%3" -- "${cur##*,}"))
            compopt -o nospace 2>/dev/null
            return ;;
        --name) [[ -r $clients ]] && candidates=$(cut -s -f2 "$clients") ;;
        --address) [[ -r $clients ]] && candidates=$(cut -f1 "$clients") ;;
        --share-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --key-file|--token-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --timeout|--port|--param|--via|--deadline) return ;;
        *)
            case $command in
                '') candidates="%1 --help --version" ;;
%4
                keygen) COMPREPLY=($(compgen -f -- "$cur")); return ;;
                completion) candidates="bash zsh" ;;
            esac ;;
    esac
    COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
    # bash splits words at a colon: what it replaces begins after the last one.
    if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
        local colon=${cur%"${cur##*:}"}
        COMPREPLY=("${COMPREPLY[@]#"$colon"}")
    fi
}
complete -F _tovrin_ctl tovrin-ctl
)script";

// The place markers mean the same as in kBash, since one call fills either template. For
// --columns, compset moves what stands before the last comma out of the word, so each further
// field completes by itself. The (f) flag splits the output of cut at line ends and :# drops empty
// entries.
const char* const kZsh = R"script(#compdef tovrin-ctl
# Completion of tovrin-ctl for zsh; printed by "tovrin-ctl completion zsh".
local clients=${XDG_CACHE_HOME:-$HOME/.cache}/tovrin/ctl-clients
local prev=${words[CURRENT-1]} command= word
for word in ${words[2,CURRENT-1]}; do
    if [[ " %1 " == *" $word "* ]]; then command=$word; break; fi
done
case $prev in
    (--format) compadd -- %2; return ;;
    (-o|--columns) compset -P '*,'; compadd -S '' -- %3; return ;;
    (--name) [[ -r $clients ]] && compadd -- ${${(f)"$(cut -s -f2 $clients)"}:#}; return ;;
    (--address) [[ -r $clients ]] && compadd -- ${${(f)"$(cut -f1 $clients)"}:#}; return ;;
    (--share-dir) _directories; return ;;
    (--key-file|--token-file) _files; return ;;
    (--timeout|--port|--param|--via|--deadline) return ;;
esac
case $command in
    ('') compadd -- %1 --help --version ;;
%4
    (keygen) _files ;;
    (completion) compadd -- bash zsh ;;
esac
)script";

// One case arm per command that takes options.
QString OptionArms(const QString& AShell) {
  // Both forms take the command as %1 and its options as %2. They are indented to sit among the
  // fixed arms around %4 in their template.
  const QString arm = AShell == QLatin1String("bash")
                          ? QStringLiteral("                %1) candidates=\"%2\" ;;")
                          : QStringLiteral("    (%1) compadd -- %2 ;;");
  QStringList arms;
  // Indexed below by the enum's value, so the names must stay in the order of TCtlCommand.
  const QStringList names = CtlCommandNames();
  for (const TCtlCommand command :
       {TCtlCommand::List, TCtlCommand::Watch, TCtlCommand::Restart, TCtlCommand::Shutdown}) {
    QStringList options = CtlOptionsOf(command);
    // The short form is added by hand; both scripts complete its value just as they do that of
    // --columns.
    if (command == TCtlCommand::List) options << QStringLiteral("-o");
    arms << arm.arg(names.at(qsizetype(command)), options.join(QLatin1Char(' ')));
  }
  return arms.join(QLatin1Char('\n'));
}

}  // namespace

QString CompletionScript(const QString& AShell) {
  const char* script = AShell == QLatin1String("bash")  ? kBash
                       : AShell == QLatin1String("zsh") ? kZsh
                                                        : nullptr;
  if (!script) return QString();
  const QLatin1Char space(' ');
  // The four texts go in with one call, so a percent sign inside one of them is not taken for a
  // marker. Shell expansions such as ${cur%,*} survive because no digit follows the percent sign;
  // new shell code in the templates must keep to that.
  return QString::fromUtf8(script).arg(CtlCommandNames().join(space), CtlFormatNames().join(space),
                                       ClientFieldNames().join(space), OptionArms(AShell));
}

QString ClientsFilePath() {
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  // An unset or empty variable is not an absolute path either, so it too leads to .cache in the
  // home folder.
  if (!QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
  return cache + QStringLiteral("/tovrin/ctl-clients");
}

// Keeps the order of AClients. An empty list still replaces the file, with an empty one, so names
// from an earlier listing are no longer offered.
bool RememberClients(const std::vector<TCtlClient>& AClients) {
  static const QRegularExpression plainWord(QStringLiteral("^[A-Za-z0-9._:@%+=,/-]+$"));
  const QString path = ClientsFilePath();
  const QString folder = QFileInfo(path).path();
  if (!QDir().mkpath(folder)) return false;
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QString text;
  for (const TCtlClient& client : AClients) {
    text += QStringLiteral("%1:%2").arg(client.Address.IP).arg(client.Address.Port);
    // A client without a description or with a name that does not match gets its address alone. As
    // the line then has no tab, cut -s skips it for --name, while --address still offers it.
    if (client.Info && plainWord.match(client.Info->Name()).hasMatch())
      text += QLatin1Char('\t') + client.Info->Name();
    text += QLatin1Char('\n');
  }
  // The text goes to a temporary file that commit renames into place, so a shell completing
  // meanwhile reads the old list or the new one, not half of one. A failed write is remembered by
  // QSaveFile and makes commit return false.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text.toUtf8());
  return file.commit();
}

}  // namespace tovrin
