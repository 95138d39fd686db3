#!/usr/bin/env bash
# Makes a Debian 12 machine the Firebird 3 server of the program's two databases: installs the
# server, places the databases under their aliases, opens the server to the network as told,
# restarts it and creates the officers' logins with their role. Safe to run again.
# shellcheck disable=SC2016 # RDB$… in single quotes are Firebird's names, not shell variables
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
FB_CONF_DIR=/etc/firebird/3.0
FB_CONF="$FB_CONF_DIR/firebird.conf"
DB_CONF="$FB_CONF_DIR/databases.conf"
SYSDBA_FILE="$FB_CONF_DIR/SYSDBA.password"
DATA_DIR=/var/lib/firebird/3.0/data
UNIT=firebird3.0
ALIAS_DATA=kalvora_data
ALIAS_SERVICE=kalvora_service
DATA_NAME=2TP_AIR_DATA.FDB
SERVICE_DB_NAME=2TP_AIR_SERVICE.FDB
ROLE=KALVORA_OFFICER
MARK="# Kalvora 2-ТП (воздух): базы программы (записано scripts/server-setup.sh)"

usage() {
  cat <<'EOF'
Использование: sudo scripts/server-setup.sh [параметры]

Делает этот компьютер (Debian 12) сервером Firebird 3 для Kalvora 2-ТП (воздух):
  1. ставит пакет firebird3.0-server, если его нет;
  2. кладет копии двух баз программы в /var/lib/firebird/3.0/data и записывает их псевдонимы
     kalvora_data (база данных) и kalvora_service (справочник) в /etc/firebird/3.0/databases.conf;
  3. открывает сервер в сеть на выбранном адресе и порту (/etc/firebird/3.0/firebird.conf);
  4. перезапускает сервер;
  5. создает учетные записи специалистов и дает им роль KALVORA_OFFICER в обеих базах;
  6. проверяет, что каждый специалист подключается к обеим базам с этой ролью, и печатает,
     что ввести в настройках программы.
Повторный запуск ничего не дублирует: им добавляют специалистов, меняют пароли, адрес и порт.

Параметры:
  --data ФАЙЛ      база данных, которую положить на сервер (по умолчанию
                   build/shipped/2TP_AIR_DATA.FDB этого репозитория; если ее еще нет,
                   программа сначала собирается: scripts/deps.sh и scripts/build.sh)
  --service ФАЙЛ   справочник (по умолчанию build/shipped/2TP_AIR_SERVICE.FDB)
  --replace        заменить базы, которые уже лежат на сервере; прежний файл остается рядом
                   с окончанием .ГГГГММДД-ЧЧММСС.bak. Без --replace лежащая на сервере база
                   не трогается (а файл, указанный в --data или --service, не кладется)
  --listen АДРЕС   где сервер принимает подключения: 127.0.0.1 (по умолчанию) — только с
                   этого компьютера; 0.0.0.0 — со всех сетевых интерфейсов; или адрес одного
                   интерфейса, например 192.168.1.10
  --port ПОРТ      порт сервера; без параметра остается прежний (у Firebird обычно 3050)
  --events-port ПОРТ
                   постоянный порт, по которому программы узнают об изменениях других
                   специалистов (события Firebird); без параметра сервер выбирает его сам, что
                   годится, пока между компьютерами нет межсетевого экрана
  --officer ИМЯ    учетная запись специалиста: латинские буквы, цифры и _, до 31 знака, первая
                   не цифра (сервер хранит имя заглавными буквами). Можно указать несколько раз.
                   Пароль спрашивается с клавиатуры (без отображения) или берется из переменной
                   окружения KALVORA_OFFICER_PASSWORD (один для всех указанных). У имеющейся
                   учетной записи пароль заменяется.
  -h, --help       эта справка

Пароль администратора сервера SYSDBA берется из переменной окружения ISC_PASSWORD, а без нее —
из файла /etc/firebird/3.0/SYSDBA.password, который записывает пакет firebird3.0-server.

Пример:
  sudo scripts/server-setup.sh --listen 0.0.0.0 --officer ivanova --officer petrov
EOF
}

say() { printf '==> %s\n' "$*"; }
fail() { printf 'Ошибка: %s\n' "$*" >&2; exit 1; }

data_file=""
service_file=""
replace=0
listen=127.0.0.1
port=""
events_port=""
officers=()

while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --data) [ $# -ge 2 ] || fail "после --data нужен файл базы данных"; data_file="$2"; shift 2 ;;
    --data=*) data_file="${1#*=}"; shift ;;
    --service) [ $# -ge 2 ] || fail "после --service нужен файл справочника"; service_file="$2"; shift 2 ;;
    --service=*) service_file="${1#*=}"; shift ;;
    --replace) replace=1; shift ;;
    --listen) [ $# -ge 2 ] || fail "после --listen нужен адрес"; listen="$2"; shift 2 ;;
    --listen=*) listen="${1#*=}"; shift ;;
    --port) [ $# -ge 2 ] || fail "после --port нужен номер порта"; port="$2"; shift 2 ;;
    --port=*) port="${1#*=}"; shift ;;
    --events-port) [ $# -ge 2 ] || fail "после --events-port нужен номер порта"; events_port="$2"; shift 2 ;;
    --events-port=*) events_port="${1#*=}"; shift ;;
    --officer) [ $# -ge 2 ] || fail "после --officer нужно имя учетной записи"; officers+=("$2"); shift 2 ;;
    --officer=*) officers+=("${1#*=}"); shift ;;
    *) fail "неизвестный параметр «$1». Справка: scripts/server-setup.sh --help" ;;
  esac
done

# ---- Everything is checked and asked before the server is touched --------------------------

[ "$(id -u)" -eq 0 ] || fail "скрипт ставит пакеты и меняет настройки сервера: запустите его от имени root (sudo $0 ...)"

[[ "$listen" =~ ^[A-Za-z0-9][A-Za-z0-9.:-]*$ ]] \
  || fail "«$listen» — не адрес: укажите IP-адрес (127.0.0.1, 0.0.0.0, 192.168.1.10) или имя компьютера"
for p in "$port" "$events_port"; do
  if [ -n "$p" ]; then
    if ! [[ "$p" =~ ^[0-9]{1,5}$ ]] || [ "$p" -lt 1 ] || [ "$p" -gt 65535 ]; then
      fail "«$p» — не номер порта: нужно число от 1 до 65535"
    fi
  fi
done
if [ -n "$events_port" ] && [ "$events_port" = "${port:-3050}" ]; then
  fail "порт событий должен отличаться от порта сервера ${port:-3050}"
fi

declare -A seen=()
names=()
for name in "${officers[@]}"; do
  [[ "$name" =~ ^[A-Za-z_][A-Za-z0-9_]{0,30}$ ]] \
    || fail "«$name» не годится как имя учетной записи: латинские буквы, цифры и _, до 31 знака, первая не цифра"
  upper="${name^^}"
  [ "$upper" != SYSDBA ] || fail "SYSDBA — учетная запись администратора сервера; специалисту нужна своя"
  [ -z "${seen[$upper]:-}" ] || fail "учетная запись $upper указана дважды"
  seen[$upper]=1
  names+=("$upper")
done

explicit_data=0
explicit_service=0
if [ -n "$data_file" ]; then
  [ -f "$data_file" ] || fail "файла базы данных «$data_file» нет"
  [ -s "$data_file" ] || fail "файл базы данных «$data_file» пуст"
  data_file="$(realpath "$data_file")"
  explicit_data=1
fi
if [ -n "$service_file" ]; then
  [ -f "$service_file" ] || fail "файла справочника «$service_file» нет"
  [ -s "$service_file" ] || fail "файл справочника «$service_file» пуст"
  service_file="$(realpath "$service_file")"
  explicit_service=1
fi

target_data="$DATA_DIR/$DATA_NAME"
target_service="$DATA_DIR/$SERVICE_DB_NAME"
# What happens to a database on the server: new, replace or keep.
decide() {
  local to="$1" explicit="$2" what="$3" option="$4"
  if [ ! -e "$to" ]; then
    echo new
  elif [ "$replace" -eq 1 ]; then
    echo replace
  elif [ "$explicit" -eq 1 ]; then
    fail "файл $what уже лежит на сервере ($to). Чтобы заменить его файлом из $option, добавьте --replace (прежний файл сохранится рядом)"
  else
    echo keep
  fi
}
action_data="$(decide "$target_data" "$explicit_data" "базы данных" --data)"
action_service="$(decide "$target_service" "$explicit_service" "справочника" --service)"

# Passwords before any change, so that a slip of the fingers leaves the server as it was.
declare -A passwords=()
if [ ${#names[@]} -gt 0 ]; then
  if [ -n "${KALVORA_OFFICER_PASSWORD+x}" ]; then
    [ -n "$KALVORA_OFFICER_PASSWORD" ] || fail "переменная KALVORA_OFFICER_PASSWORD пуста: пароль не может быть пустым"
    for upper in "${names[@]}"; do passwords[$upper]="$KALVORA_OFFICER_PASSWORD"; done
  else
    { : </dev/tty; } 2>/dev/null \
      || fail "нет терминала, чтобы спросить пароли: задайте пароль в переменной окружения KALVORA_OFFICER_PASSWORD"
    for upper in "${names[@]}"; do
      while true; do
        IFS= read -r -s -p "Пароль для $upper: " p1 </dev/tty; echo >/dev/tty
        IFS= read -r -s -p "Тот же пароль еще раз: " p2 </dev/tty; echo >/dev/tty
        if [ -z "$p1" ]; then
          echo "Пароль не может быть пустым." >/dev/tty
        elif [ "$p1" != "$p2" ]; then
          echo "Пароли не совпали, введите еще раз." >/dev/tty
        else
          break
        fi
      done
      passwords[$upper]="$p1"
    done
  fi
fi

# ---- The server package ------------------------------------------------------------------

if ! dpkg-query -W -f='${Status}' firebird3.0-server 2>/dev/null | grep -q "install ok installed"; then
  say "Устанавливается сервер Firebird 3 (пакет firebird3.0-server)"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq firebird3.0-server
fi
command -v isql-fb >/dev/null || fail "нет программы isql-fb (пакет firebird3.0-utils)"
for f in "$DATA_DIR" "$FB_CONF" "$DB_CONF"; do
  [ -e "$f" ] || fail "сервер Firebird установлен не полностью: нет $f"
done

sysdba_password="${ISC_PASSWORD:-}"
if [ -z "$sysdba_password" ] && [ -r "$SYSDBA_FILE" ]; then
  # shellcheck disable=SC1090 # the package's own file: ISC_USER=…, ISC_PASSWORD=…
  sysdba_password="$(unset ISC_PASSWORD; . "$SYSDBA_FILE" >/dev/null 2>&1; printf '%s' "${ISC_PASSWORD:-}")"
fi
[ -n "$sysdba_password" ] \
  || fail "пароль SYSDBA неизвестен: задайте его в переменной окружения ISC_PASSWORD или назначьте заново командой dpkg-reconfigure firebird3.0-server (он запишется в $SYSDBA_FILE)"

# ---- The databases to place --------------------------------------------------------------

if [ -z "$data_file" ] || [ -z "$service_file" ]; then
  shipped="$REPO/build/shipped"
  if [ ! -s "$shipped/$DATA_NAME" ] || [ ! -s "$shipped/$SERVICE_DB_NAME" ]; then
    say "Баз программы еще нет в $shipped: программа собирается"
    "$REPO/scripts/deps.sh"
    owner="$(stat -c %U "$REPO")"
    if [ "$owner" != root ] && id "$owner" >/dev/null 2>&1; then
      runuser -u "$owner" -- "$REPO/scripts/build.sh" # the build folder stays its owner's
    else
      "$REPO/scripts/build.sh"
    fi
    if [ ! -s "$shipped/$DATA_NAME" ] || [ ! -s "$shipped/$SERVICE_DB_NAME" ]; then
      fail "сборка не дала баз в $shipped"
    fi
  fi
  [ -n "$data_file" ] || data_file="$shipped/$DATA_NAME"
  [ -n "$service_file" ] || service_file="$shipped/$SERVICE_DB_NAME"
fi
# A file that already is the one on the server stays where it is.
[ "$data_file" != "$(realpath -m "$target_data")" ] || action_data=keep
[ "$service_file" != "$(realpath -m "$target_service")" ] || action_service=keep

# ---- Stopping and starting the service -----------------------------------------------------

server_ctl() {
  local action="$1"
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    systemctl "$action" "$UNIT"
  elif command -v service >/dev/null && [ -x "/etc/init.d/$UNIT" ]; then
    service "$UNIT" "$action"
  elif command -v invoke-rc.d >/dev/null && [ -x "/etc/init.d/$UNIT" ]; then
    invoke-rc.d "$UNIT" "$action"
  elif [ "$action" = start ]; then
    # No service manager (a container): the guardian starts the server and watches it.
    runuser -u firebird -- /usr/sbin/fbguard -daemon -forever
  else
    local pids
    pids="$(pidof /usr/sbin/fbguard /usr/sbin/firebird || true)"
    if [ -n "$pids" ]; then
      # shellcheck disable=SC2086
      kill $pids
      for _ in $(seq 1 30); do pidof /usr/sbin/firebird >/dev/null || return 0; sleep 1; done
      pids="$(pidof /usr/sbin/fbguard /usr/sbin/firebird || true)"
      # shellcheck disable=SC2086
      [ -z "$pids" ] || kill -9 $pids
    fi
  fi
}

# Keeps a copy of a configuration file as it was before this script first changed it.
keep_original() {
  [ -e "$1.before-kalvora" ] || cp -a "$1" "$1.before-kalvora"
}

# Writes "KEY = VALUE" in place of the first uncommented KEY line of firebird.conf, drops any
# other, or appends it.
set_conf() {
  local key="$1" value="$2" tmp
  tmp="$(mktemp "$FB_CONF.XXXXXX")"
  awk -v key="$key" -v line="$key = $value" '
    $0 ~ "^[ \t]*" key "[ \t]*=" { if (!done) print line; done = 1; next }
    { print }
    END { if (!done) print line }' "$FB_CONF" >"$tmp"
  chmod --reference="$FB_CONF" "$tmp"
  chown --reference="$FB_CONF" "$tmp"
  mv "$tmp" "$FB_CONF"
}

# The program's aliases once, at the end of databases.conf, whatever was there before.
set_aliases() {
  local tmp
  tmp="$(mktemp "$DB_CONF.XXXXXX")"
  awk -v mark="$MARK" -v a="$ALIAS_DATA" -v b="$ALIAS_SERVICE" '
    $0 == mark { next }
    tolower($0) ~ "^[ \t]*(" a "|" b ")[ \t]*=" { next }
    { print }' "$DB_CONF" >"$tmp"
  printf '%s\n%s = %s\n%s = %s\n' "$MARK" "$ALIAS_DATA" "$target_data" "$ALIAS_SERVICE" "$target_service" >>"$tmp"
  chmod --reference="$DB_CONF" "$tmp"
  chown --reference="$DB_CONF" "$tmp"
  mv "$tmp" "$DB_CONF"
}

place_db() {
  local from="$1" to="$2" action="$3" what="$4"
  case "$action" in
    keep)
      say "Файл $what уже лежит на сервере и остается как есть: $to (заменить его — параметр --replace)"
      return ;;
    replace)
      local kept
      kept="$to.$(date +%Y%m%d-%H%M%S).bak"
      mv "$to" "$kept"
      kept_files+=("$kept")
      say "Прежний файл $what сохранен: $kept" ;;
  esac
  install -o firebird -g firebird -m 0660 "$from" "$to.part"
  mv "$to.part" "$to"
  say "Файл $what положен на сервер: $to (копия $from)"
}

kept_files=()
if pidof /usr/sbin/firebird >/dev/null; then
  say "Сервер Firebird останавливается (подключенные к нему программы будут отключены)"
fi
server_ctl stop >/dev/null || fail "сервер Firebird не остановился; остановите его сами и запустите скрипт снова"

place_db "$data_file" "$target_data" "$action_data" "базы данных"
place_db "$service_file" "$target_service" "$action_service" "справочника"

keep_original "$DB_CONF"
set_aliases
say "Псевдонимы $ALIAS_DATA и $ALIAS_SERVICE записаны в $DB_CONF"

keep_original "$FB_CONF"
set_conf RemoteBindAddress "$listen"
[ -z "$port" ] || set_conf RemoteServicePort "$port"
[ -z "$events_port" ] || set_conf RemoteAuxPort "$events_port"
port="$(awk -F= '/^[ \t]*RemoteServicePort[ \t]*=/ { gsub(/[ \t]/, "", $2); print $2; exit }' "$FB_CONF")"
port="${port:-3050}"
say "Сервер будет принимать подключения на $listen, порт $port ($FB_CONF)"

say "Сервер Firebird запускается"
server_ctl start >/dev/null || fail "сервер Firebird не запустился; см. журнал /var/log/firebird/firebird3.0.log"
[ ! -d /run/systemd/system ] || systemctl enable "$UNIT" >/dev/null 2>&1 || true

# Where this machine reaches the server itself.
case "$listen" in
  0.0.0.0|::) local_host=127.0.0.1 ;;
  *:*) local_host="[$listen]" ;;
  *) local_host="$listen" ;;
esac
listening=0
for _ in $(seq 1 60); do
  if timeout 2 bash -c "exec 3<>/dev/tcp/${local_host//[\[\]]/}/$port" 2>/dev/null; then
    listening=1
    break
  fi
  sleep 0.5
done
[ "$listening" -eq 1 ] || fail "сервер не начал принимать подключения на $listen:$port за 30 секунд; см. журнал /var/log/firebird/firebird3.0.log"

# ---- Logins and the role -----------------------------------------------------------------

sql_text() { local t="${1//\'/\'\'}"; printf "'%s'" "$t"; }

# Runs SQL from standard input on an alias (or a database file) as the given user; prints
# isql's output.
isql_as() {
  local user="$1" password="$2" alias="$3"; shift 3
  ISC_USER="$user" ISC_PASSWORD="$password" isql-fb -q -b -ch UTF8 "$@" "$local_host/$port:$alias"
}

for alias in "$ALIAS_DATA" "$ALIAS_SERVICE"; do
  out="$(printf 'SET HEADING OFF;\nSELECT COUNT(*) FROM RDB$ROLES WHERE RDB$ROLE_NAME = %s;\n' "$(sql_text "$ROLE")" \
         | isql_as SYSDBA "$sysdba_password" "$alias" 2>&1)" \
    || fail "SYSDBA не подключается к $alias: $out"
  [ "$(tr -d '[:space:]' <<<"$out")" = 1 ] \
    || fail "в базе $alias нет роли $ROLE: это база старой версии. Возьмите базы новой сборки программы (--replace)"
done

# The officers of a replaced database keep their role in its successor.
declare -A carried=()
for kept in "${kept_files[@]}"; do
  if ! out="$(printf 'SET HEADING OFF;\nSELECT DISTINCT TRIM(RDB$USER) FROM RDB$USER_PRIVILEGES WHERE RDB$RELATION_NAME = %s AND RDB$PRIVILEGE = %s AND RDB$USER_TYPE = 8;\n' \
               "$(sql_text "$ROLE")" "'M'" | isql_as SYSDBA "$sysdba_password" "$kept" 2>&1)"; then
    say "Внимание: не удалось прочитать, у кого была роль $ROLE в $kept; дайте ее заново: --officer ИМЯ. $out"
    continue
  fi
  for grantee in $out; do
    if [[ "$grantee" =~ ^[A-Z_][A-Z0-9_]{0,30}$ ]] && [ "$grantee" != SYSDBA ] && [ -z "${seen[$grantee]:-}" ]; then
      carried[$grantee]=1
    fi
  done
done
for grantee in "${!carried[@]}"; do
  for alias in "$ALIAS_DATA" "$ALIAS_SERVICE"; do
    out="$(printf 'GRANT %s TO %s;\nCOMMIT;\n' "$ROLE" "$grantee" | isql_as SYSDBA "$sysdba_password" "$alias" 2>&1)" \
      || fail "роль $ROLE в базе $alias не выдана $grantee: $out"
  done
  say "Учетная запись $grantee сохраняет роль $ROLE в новых базах"
done

for upper in "${names[@]}"; do
  out="$(printf 'CREATE OR ALTER USER %s PASSWORD %s USING PLUGIN Srp;\nCOMMIT;\n' "$upper" "$(sql_text "${passwords[$upper]}")" \
         | isql_as SYSDBA "$sysdba_password" "$ALIAS_DATA" 2>&1)" \
    || fail "учетная запись $upper не создана: $out"
  for alias in "$ALIAS_DATA" "$ALIAS_SERVICE"; do
    out="$(printf 'GRANT %s TO %s;\nCOMMIT;\n' "$ROLE" "$upper" | isql_as SYSDBA "$sysdba_password" "$alias" 2>&1)" \
      || fail "роль $ROLE в базе $alias не выдана $upper: $out"
  done
  # The proof: the officer connects to both databases and works under the role.
  for alias in "$ALIAS_DATA" "$ALIAS_SERVICE"; do
    out="$(printf 'SET HEADING OFF;\nSELECT CURRENT_ROLE FROM RDB$DATABASE;\n' \
           | isql_as "$upper" "${passwords[$upper]}" "$alias" -role "$ROLE" 2>&1)" \
      || fail "$upper не подключается к $alias: $out"
    [ "$(tr -d '[:space:]' <<<"$out")" = "$ROLE" ] || fail "$upper подключается к $alias без роли $ROLE: $out"
  done
  say "Учетная запись $upper готова: роль $ROLE в обеих базах, подключение проверено"
done

# ---- What the officers enter --------------------------------------------------------------

case "$listen" in
  127.*|localhost|::1)
    hosts="$listen (только на этом компьютере; чтобы подключались с других, запустите скрипт с --listen 0.0.0.0)" ;;
  0.0.0.0|::)
    hosts="$(hostname) или один из адресов: $(hostname -I 2>/dev/null | xargs | sed 's/ /, /g')" ;;
  *)
    hosts="$listen" ;;
esac
all_names=("${names[@]}" "${!carried[@]}")
if [ ${#all_names[@]} -gt 0 ]; then
  list="${all_names[*]}"
  users="свое имя (${list// /, }) и пароль"
else
  users="учетная запись специалиста (создается параметром --officer ИМЯ)"
fi
cat <<EOF

Сервер готов. В настройках программы («Сервис → Настройки», группа «Подключение к базам
данных») каждый специалист вводит:
  Сервер:        $hosts
  Порт:          $port
  База данных:   $ALIAS_DATA
  Справочник:    $ALIAS_SERVICE
  Пользователь:  $users
EOF
case "$listen" in
  127.*|localhost|::1) ;;
  *) if [ -n "$events_port" ]; then
       echo "Если на этом компьютере работает межсетевой экран, откройте в нем TCP-порты $port и $events_port."
     else
       echo "Если на этом компьютере работает межсетевой экран, откройте в нем TCP-порт $port и задайте порт событий"
       echo "(--events-port 3051), чтобы специалисты видели изменения друг друга."
     fi ;;
esac
