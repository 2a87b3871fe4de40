"""The harness's reading of Wine's +msgbox trace."""

import pytest

from winehost import BoxText, decode_wine_wstr, parse_boxpeek, parse_msgbox_trace


@pytest.mark.parametrize("body, text", [
    (r"plain ascii", "plain ascii"),
    (r"\0417\0430\043f\0443\0441\0442\0438\0442\044c?", "Запустить?"),
    (r"Line one\nsecond \"quoted\" back\\slash\ttab\r", 'Line one\nsecond "quoted" back\\slash\ttab\r'),
    (r"\0001\007f\00e9", "\x01\x7f\xe9"),
    (r"\\0417", "\\0417"),
    (r"", ""),
])
def test_decode(body, text):
    assert decode_wine_wstr(body) == text


def test_parse_keeps_order_and_marks_cut_texts():
    trace = "\n".join([
        "0088:fixme:hid:handle_IRP_MN_QUERY_ID Unhandled type 00000005",
        r'0024:trace:msgbox:MSGBOX_OnInit L"\0417\0430\043f\0443\0441\0442\0438\0442\044c"',
        "0024:fixme:imm:ImeSetActiveContext (00010056, 1): stub",
        r'0024:trace:msgbox:MSGBOX_OnInit L"\041f\043e\043b\043d\043e\044d\043a\0440\0430\043d\043d\044b\0439 \0440\0435\0436\0438\043c \043d\0435"...',
        r'0030:trace:msgbox:MSGBOX_OnInit L"say \"hi\""',
    ])
    assert parse_msgbox_trace(trace) == [
        BoxText("Запустить", False),
        BoxText("Полноэкранный режим не", True),
        BoxText('say "hi"', False),
    ]


@pytest.mark.parametrize("box, expected, ok", [
    (BoxText("Ошибка", False), "Ошибка", True),
    (BoxText("Ошибка", False), "Ошибка!", False),
    (BoxText("Полноэкранный режим не", True), "Полноэкранный режим не поддерживается", True),
    (BoxText("Полноэкранный режим не", True), "Полноэкранный режим да", False),
    (BoxText("Полно", True), "Полноэкранный", False),  # too short to tell
])
def test_matches(box, expected, ok):
    assert box.matches(expected) is ok


@pytest.mark.parametrize("output, text, buttons", [
    ("text=Запустить?\nbutton6=&Да\nbutton7=&Нет\n", "Запустить?", {6: "&Да", 7: "&Нет"}),
    ("text=a\\nb \\\\ c=d\nbutton1=ОК\n", "a\nb \\ c=d", {1: "ОК"}),
    ("text=\n", "", {}),
])
def test_parse_boxpeek(output, text, buttons):
    assert parse_boxpeek(output) == (text, buttons)
