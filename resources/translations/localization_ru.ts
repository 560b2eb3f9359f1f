<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Russian texts of the host's own interface (tray menu, About box, PIN dialog, file titles, the signing dialog).
     Built into "localization.qm" beside the executable, which the host loads at start. -->
<TS version="2.1" language="ru_RU" sourcelanguage="en">
<context>
    <name>QObject</name>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>&lt;html&gt;No certificates found.&lt;br/&gt;Connect the token to your computer and refresh the list.&lt;/html&gt;</source>
        <translation>&lt;html&gt;Сертификаты не найдены.&lt;br/&gt;Подключите токен к компьютеру и обновите список.&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Certificate has expired</source>
        <translation>Срок действия сертификата истёк</translation>
    </message>
    <message>
        <source>Certificate search</source>
        <translation>Поиск сертификата</translation>
    </message>
    <message>
        <source>Owner</source>
        <translation>Владелец</translation>
    </message>
    <message>
        <source>Validity</source>
        <translation>Срок действия</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>Файл</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Signing files</source>
        <translation>Подписание файлов</translation>
    </message>
    <message>
        <source>Signature Options</source>
        <translation>Параметры подписи</translation>
    </message>
    <message>
        <source>Hash algorithm</source>
        <translation>Алгоритм хэширования</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>Сертификат</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Серийный номер</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Просмотр</translation>
    </message>
    <message>
        <source>Change Certificate</source>
        <translation>Сменить сертификат</translation>
    </message>
    <message>
        <source>Choose certificate</source>
        <translation>Выбрать сертификат</translation>
    </message>
    <message>
        <source>If the certificate is not found, connect the&lt;br/&gt;token to the computer and update the list</source>
        <translation>Если сертификат не найден, подключите&lt;br/&gt;токен к компьютеру и обновите список</translation>
    </message>
    <message>
        <source>Update list</source>
        <translation>Обновить список</translation>
    </message>
    <message>
        <source>Sign files</source>
        <translation>Подписать файлы</translation>
    </message>
    <message>
        <source>Not set</source>
        <translation>Не задан</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Открыть файл</translation>
    </message>
    <message>
        <source>Copy hash</source>
        <translation>Копировать хэш</translation>
    </message>
    <message>
        <source>certificate view is not supported</source>
        <translation>просмотр сертификата не поддерживается</translation>
    </message>
</context>
</TS>
