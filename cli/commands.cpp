/*
 * Builds the table that ties each subcommand's name and help text to its options and the function
 * that runs it. The option names here are the ones CommandLine accepts, and the run functions ask
 * for them again by the same strings, so a name has to agree in both places. If "--csv" were
 * renamed here alone, RunExport would find none of its formats and stop with its request to say
 * where to export.
 */
#include "commands.h"

// The table is built anew on each call and returned by value, so the caller owns its copy. The
// defaults named in the help texts are descriptions only and set nothing: RunExport itself passes
// "," when --separator is absent, and RunDiff itself passes "text" when --format is. A changed
// default therefore has to be changed both in the function and in the text here.
std::vector<Command> ToolCommands() {
    // A non-empty value name makes this an option that takes a value, so both "--separator ;" and
    // "--separator=;" are accepted. Only export uses this entry. Import spells out its own under
    // the same name, because its help describes another default: the sep= line first, then the
    // separator the header is written with, then ",". Sharing one entry would give one of the two
    // commands the wrong help.
    const OptionSpec separator{QStringLiteral("--separator"), QStringLiteral("ЗНАК"),
                               QStringLiteral("разделитель полей CSV (по умолчанию «,»)")};
    // The empty value name makes this a flag: CommandLine stores it without a value and refuses
    // "--force=yes". Import uses this entry, while repair and publish have --force entries of
    // their own, since their help promises something else: repair replaces characters missing from
    // Windows-1251 with "?", and publish uploads a file in which members will not see everything.
    // A change to this text does not reach those two.
    const OptionSpec force{QStringLiteral("--force"),
                           {},
                           QStringLiteral("заменить то, что нельзя сохранить, и продолжить")};
    // Fields are given by position: name, synopsis, summary, options, function, then the count of
    // leading arguments, which is 0 when left out. Publish and restore take 1 and diff takes 2, so
    // "diff 3 5 my.ini" puts 3 and 5 in Leading() and my.ini in File(), while "diff my.ini" puts
    // my.ini in Leading() and RunDiff has to sort it out. An option belongs to its own command:
    // --html takes an output name in export but is a flag in publish, where the word after it
    // stays a plain argument.
    return {
        {QStringLiteral("list"),
         QStringLiteral("[--tag ТЕГ] [--format text|csv|json] [ФАЙЛ]"),
         QStringLiteral("предметы в том порядке и с тем отбором по тегу, что и в окнах"),
         {{QStringLiteral("--tag"), QStringLiteral("ТЕГ"),
           QStringLiteral("только предметы с этим тегом")},
          {QStringLiteral("--format"), QStringLiteral("ВИД"),
           QStringLiteral("text (по умолчанию: номер, имя, количество, теги через табуляцию; "
                          "табуляция, перевод строки и \\ в значении пишутся как \\t, \\n, "
                          "\\r и \\\\), csv или json")}},
         RunList},
        {QStringLiteral("check"),
         QStringLiteral("[ФАЙЛ]"),
         QStringLiteral("нарушения правил каталога, по одному в строке, код 1, если есть; "
                        "затем то, что скрыто от окон (предметы за пределами числа предметов, "
                        "теги за пределами числа тегов): его вернёт repair --reveal"),
         {},
         RunCheck},
        {QStringLiteral("repair"),
         QStringLiteral("[--dry-run] [--force] [--reveal] [--from-utf8] [ФАЙЛ]"),
         QStringLiteral("исправить нарушения, о которых сообщает check, не меняя того, что "
                        "показывают окна, и не теряя предметов; файл остаётся в своей "
                        "кодировке"),
         {{QStringLiteral("--dry-run"), {}, QStringLiteral("только показать изменения")},
          {QStringLiteral("--reveal"),
           {},
           QStringLiteral("вернуть в список скрытые предметы и теги (окна покажут их)")},
          {QStringLiteral("--from-utf8"),
           {},
           QStringLiteral("файл, пересохранённый в UTF-8, перевести в Windows-1251: имена в "
                          "окнах изменятся на те, что перечисляет check")},
          {QStringLiteral("--force"),
           {},
           QStringLiteral("знаки, которых нет в Windows-1251, заменить на «?»")}},
         RunRepair},
        {QStringLiteral("export"),
         QStringLiteral("--csv ВЫХОД [--separator ЗНАК] [ФАЙЛ] | --xlsx ВЫХОД [ФАЙЛ] | "
                        "--html ВЫХОД [ФАЙЛ]"),
         QStringLiteral("все предметы в CSV (UTF-8), книгой XLSX или страницей для браузера; "
                        "ВЫХОД «-» — стандартный вывод"),
         {{QStringLiteral("--csv"), QStringLiteral("ВЫХОД"),
           QStringLiteral("файл CSV; ячейка, что начинается с =, +, -, @, табуляции, возврата "
                          "каретки, \\ или ', пишется с \\ перед ней")},
          separator,
          {QStringLiteral("--xlsx"), QStringLiteral("ВЫХОД"),
           QStringLiteral("книга XLSX: имена и теги — текстовые ячейки, количество — число, "
                          "если это целое число, иначе текст")},
          {QStringLiteral("--html"), QStringLiteral("ВЫХОД"),
           QStringLiteral("страница HTML с отбором по тегу, без внешних файлов")}},
         RunExport},
        {QStringLiteral("import"),
         QStringLiteral("--csv ВХОД | --xlsx ВХОД [--replace] [--force] [--separator ЗНАК] "
                        "[--create] [ФАЙЛ]"),
         QStringLiteral("добавить предметы из CSV или книги XLSX (name,quantity,tags); ВХОД "
                        "«-» — стандартный ввод"),
         {{QStringLiteral("--csv"), QStringLiteral("ВХОД"),
           QStringLiteral("файл CSV; \\ в начале ячейки перед =, +, -, @, табуляцией, "
                          "возвратом каретки, \\ или ' отбрасывается")},
          {QStringLiteral("--xlsx"), QStringLiteral("ВХОД"),
           QStringLiteral("книга XLSX: первый лист")},
          {QStringLiteral("--replace"),
           {},
           QStringLiteral("каталог станет ровно предметами из файла")},
          force,
          {QStringLiteral("--separator"), QStringLiteral("ЗНАК"),
           QStringLiteral("разделитель полей CSV (по умолчанию — из строки sep=ЗНАК в начале, "
                          "иначе тот, которым записан заголовок, иначе «,»)")},
          {QStringLiteral("--create"), {}, QStringLiteral("создать каталог, если ФАЙЛА нет")}},
         RunImport},
        {QStringLiteral("publish"),
         QStringLiteral("[URL] [--html] [--force] [--tls] [--cacert ФАЙЛ] [--remember] [--watch] "
                        "[ФАЙЛ] | --forget [ФАЙЛ]"),
         QStringLiteral("выложить каталог по адресу ftp://, ftps://, sftp://, http(s):// или "
                        "file://; пароль — из ~/.netrc или с терминала; без URL — по адресу, "
                        "запомненному в publish.ini рядом с каталогом"),
         {{QStringLiteral("--html"), {}, QStringLiteral("выложить рядом и страницу для браузера")},
          {QStringLiteral("--force"),
           {},
           QStringLiteral("выложить и файл, в котором участники увидят не всё (check назовёт "
                          "причины)")},
          {QStringLiteral("--tls"),
           {},
           QStringLiteral("на ftp:// входить только по TLS (AUTH TLS), проверяя сертификат "
                          "сервера; без этого TLS берётся, когда сервер его требует. ftps:// — "
                          "TLS с первого байта, его принимают немногие серверы")},
          {QStringLiteral("--cacert"), QStringLiteral("ФАЙЛ"),
           QStringLiteral("доверять центрам сертификации из ФАЙЛА (PEM) вместо системных, для "
                          "https://, ftps:// и ftp:// с TLS; переменные SSL_CERT_FILE и "
                          "CURL_CA_BUNDLE не читаются")},
          {QStringLiteral("--remember"),
           {},
           QStringLiteral("запомнить адрес (и --html, --tls, --cacert) в publish.ini рядом с "
                          "каталогом: менеджер публикует каталог после каждого сохранения. "
                          "Пароль не запоминается, он остаётся в ~/.netrc")},
          {QStringLiteral("--forget"), {}, QStringLiteral("забыть запомненный адрес")},
          {QStringLiteral("--watch"),
           {},
           QStringLiteral("выкладывать каждую новую версию файла через секунду-две после записи, "
                          "пока не остановят (Ctrl+C, SIGTERM); неудача повторяется позже")}},
         RunPublish,
         1},
        {QStringLiteral("history"),
         QStringLiteral("[ФАЙЛ]"),
         QStringLiteral("сохранённые версии каталога, новые первыми: номер, время, число "
                        "предметов, изменения против предыдущей (+добавлено \u2212удалено "
                        "~изменено)"),
         {},
         RunHistory},
        {QStringLiteral("diff"),
         QStringLiteral("[ВЕРСИЯ [ВЕРСИЯ]] [--format text|json] [ФАЙЛ]"),
         QStringLiteral("что изменилось, предмет за предметом: от версии (по умолчанию "
                        "последней) до другой версии или каталога сейчас"),
         {{QStringLiteral("--format"), QStringLiteral("ВИД"),
           QStringLiteral("text (по умолчанию) или json")}},
         RunDiff,
         2},
        {QStringLiteral("restore"),
         QStringLiteral("ВЕРСИЯ [ФАЙЛ]"),
         QStringLiteral("сделать версию каталогом; прежний каталог сохраняется версией, так что "
                        "восстановление можно отменить"),
         {},
         RunRestore,
         1},
    };
}
