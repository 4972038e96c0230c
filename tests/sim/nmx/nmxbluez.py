'''BlueZ on a private D-Bus with one simulated NMX controller in reach.

A python-dbusmock template: BlueZ's own mock (adapter, devices, agent
manager) plus a device that carries the motion-control GATT service: a
request characteristic the application writes to, a reply characteristic
that notifies, and the reply characteristic's client configuration
descriptor (0x2902). Each request written is passed to the simulated NMX
controller's pseudo-terminal; what the controller answers is notified in
pieces of at most 20 bytes, as the radio would carry it.

The device appears when a scan starts (and again at every scan start).

Parameters (python-dbusmock's -p JSON):
  pty              the simulated controller's pseudo-terminal
  name, address    the device (defaults "NMX", "00:1A:7D:DA:71:13")
  adapter          False: no adapter at all
  service          False: the device offers no motion-control service
  descriptor       False: the reply characteristic has no 0x2902 descriptor
  refuse_connect   True: Connect fails
  other_notify     True: replies are notified on another characteristic
  drop_after       n > 0: the n-th request is not passed on; the connection
                   drops instead
'''

import os
import termios
import tty

import dbus
from gi.repository import GLib

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5
# BlueZ mock's own controls (org.bluez.Mock), offered by this template too.
from dbusmock.templates.bluez5 import (  # noqa: F401 pylint: disable=unused-import
    AddAdapter, AddDevice, ConnectDevice, DisconnectDevice, RemoveAdapter, RemoveAdapterWithDevices)

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

DEVICE_IFACE = 'org.bluez.Device1'
ADAPTER_IFACE = 'org.bluez.Adapter1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
DESC_IFACE = 'org.bluez.GattDescriptor1'

SERVICE_UUID = 'a3a9eb86-c0fd-4a5c-b191-bff60a7f9ea7'
REPLY_UUID = 'f897177b-aee8-4767-8ecc-cc694fd5fcee'
REQUEST_UUID = 'bf45e40a-de2a-4bc8-bba0-e5d6065f1b4b'
OTHER_UUID = '6e400003-0000-4000-8000-00805f9b34fb'
BATTERY_SERVICE_UUID = '0000180f-0000-1000-8000-00805f9b34fb'
CCCD_UUID = '00002902-0000-1000-8000-00805f9b34fb'
CHUNK = 20

state = {}


def _variant_bytes(data):
    return dbus.Array([dbus.Byte(b) for b in data], signature='y', variant_level=1)


def _device_path():
    return '/org/bluez/hci0/dev_' + state['address'].replace(':', '_').upper()


def _manager():
    return mockobject.objects['/']


def _remove_tree(prefix):
    manager = _manager()
    paths = sorted([p for p in mockobject.objects if p == prefix or p.startswith(prefix + '/')],
                   key=len, reverse=True)
    for path in paths:
        obj = mockobject.objects[path]
        interfaces = list(obj.props.keys())
        manager.RemoveObject(path)
        manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                           [dbus.ObjectPath(path), dbus.Array(interfaces, signature='s')])


def _add(path, iface, props, methods):
    _manager().AddObject(path, iface, props, methods)
    _manager().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                          [dbus.ObjectPath(path), {iface: props}])
    return mockobject.objects[path]


def _set(obj, iface, changes):
    for key, value in changes.items():
        obj.props[iface][key] = value
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [iface, changes, []])


def _drop_connection():
    path = _device_path()
    if path not in mockobject.objects:
        return
    device = mockobject.objects[path]
    device.connected = False
    _set(device, DEVICE_IFACE, {'Connected': dbus.Boolean(False, variant_level=1),
                                'ServicesResolved': dbus.Boolean(False, variant_level=1)})


def _notify(data):
    path = state.get('notify_path')
    if not path or path not in mockobject.objects:
        return
    char = mockobject.objects[path]
    if not char.props[CHAR_IFACE]['Notifying']:
        return
    for i in range(0, len(data), CHUNK):
        piece = data[i:i + CHUNK]
        _set(char, CHAR_IFACE, {'Value': _variant_bytes(piece)})


def _on_pty(fd, _condition):
    try:
        data = os.read(fd, 4096)
    except OSError:
        return False
    if not data:
        return False
    _notify(data)
    return True


def _open_pty():
    if state.get('fd') is not None or not state.get('pty'):
        return
    fd = os.open(state['pty'], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd, termios.TCSANOW)
    state['fd'] = fd
    GLib.io_add_watch(fd, GLib.IO_IN, _on_pty)


def _connect(device):
    if state.get('refuse_connect'):
        raise dbus.exceptions.DBusException('Connection refused by the mock',
                                            name='org.bluez.Error.Failed')
    device.connected = True
    _set(device, DEVICE_IFACE, {'Connected': dbus.Boolean(True, variant_level=1)})
    _set(device, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True, variant_level=1)})


def _disconnect(device):
    device.connected = False
    _set(device, DEVICE_IFACE, {'Connected': dbus.Boolean(False, variant_level=1),
                                'ServicesResolved': dbus.Boolean(False, variant_level=1)})


def _read_value(obj, _options):
    iface = CHAR_IFACE if CHAR_IFACE in obj.props else DESC_IFACE
    return dbus.Array(obj.props[iface]['Value'], signature='y')


def _write_request(_char, value, _options):
    state['writes'] = state.get('writes', 0) + 1
    if state.get('drop_after') and state['writes'] == state['drop_after']:
        GLib.idle_add(lambda: (_drop_connection(), False)[1])
        return
    _open_pty()
    os.write(state['fd'], bytes(value))


def _start_notify(char):
    _open_pty()
    _set(char, CHAR_IFACE, {'Notifying': dbus.Boolean(True, variant_level=1)})


def _stop_notify(char):
    _set(char, CHAR_IFACE, {'Notifying': dbus.Boolean(False, variant_level=1)})


def _characteristic(service_path, index, uuid, flags, write=None):
    path = f'{service_path}/char{index:04x}'
    props = {
        'UUID': dbus.String(uuid, variant_level=1),
        'Service': dbus.ObjectPath(service_path, variant_level=1),
        'Value': dbus.Array([], signature='y', variant_level=1),
        'Notifying': dbus.Boolean(False, variant_level=1),
        'Flags': dbus.Array(flags, signature='s', variant_level=1),
    }
    _add(path, CHAR_IFACE, props, [
        ('ReadValue', 'a{sv}', 'ay', _read_value),
        ('WriteValue', 'aya{sv}', '', write or ''),
        ('StartNotify', '', '', _start_notify),
        ('StopNotify', '', '', _stop_notify),
    ])
    return path


def _configuration(char_path, index):
    '''The client characteristic configuration descriptor of a characteristic,
    unless switched off.'''
    if not state.get('descriptor', True):
        return
    _add(f'{char_path}/desc{index:04x}', DESC_IFACE, {
        'UUID': dbus.String(CCCD_UUID, variant_level=1),
        'Characteristic': dbus.ObjectPath(char_path, variant_level=1),
        'Value': dbus.Array([], signature='y', variant_level=1),
        'Flags': dbus.Array(['read', 'write'], signature='s', variant_level=1),
    }, [('ReadValue', 'a{sv}', 'ay', _read_value), ('WriteValue', 'aya{sv}', '', '')])


def _add_device():
    path = _device_path()
    if path in mockobject.objects:
        _remove_tree(path)
    bluez5.AddDevice(_manager(), 'hci0', state['address'], state['name'])
    device = mockobject.objects[path]
    device.AddMethods(DEVICE_IFACE, [('Connect', '', '', _connect), ('Disconnect', '', '', _disconnect)])

    # A standard service first, so the controller's is not simply the only one.
    battery = path + '/service0008'
    _add(battery, SERVICE_IFACE, {
        'UUID': dbus.String(BATTERY_SERVICE_UUID, variant_level=1),
        'Device': dbus.ObjectPath(path, variant_level=1),
        'Primary': dbus.Boolean(True, variant_level=1),
    }, [])
    if not state.get('service', True):
        return
    service = path + '/service0010'
    _add(service, SERVICE_IFACE, {
        'UUID': dbus.String(SERVICE_UUID, variant_level=1),
        'Device': dbus.ObjectPath(path, variant_level=1),
        'Primary': dbus.Boolean(True, variant_level=1),
    }, [])
    reply = _characteristic(service, 0x11, REPLY_UUID, ['read', 'notify'])
    _configuration(reply, 0x13)
    _characteristic(service, 0x14, REQUEST_UUID, ['write-without-response', 'write'], _write_request)
    other = _characteristic(service, 0x16, OTHER_UUID, ['read', 'notify'])
    _configuration(other, 0x18)
    state['notify_path'] = other if state.get('other_notify') else reply
    if state.get('other_notify'):
        # The other characteristic notifies whether or not it was asked to.
        mockobject.objects[other].props[CHAR_IFACE]['Notifying'] = dbus.Boolean(True, variant_level=1)


def _start_discovery(adapter):
    _set(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(True, variant_level=1)})
    _add_device()


def _stop_discovery(adapter):
    _set(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False, variant_level=1)})


def load(mock, parameters):
    # BlueZ's mock finds the object manager by its path; the runner files it
    # there only after this returns.
    mockobject.objects['/'] = mock
    bluez5.load(mock, parameters)
    state.clear()
    state.update({
        'pty': parameters.get('pty', ''),
        'name': parameters.get('name', 'NMX'),
        'address': parameters.get('address', '00:1A:7D:DA:71:13'),
        'service': parameters.get('service', True),
        'descriptor': parameters.get('descriptor', True),
        'refuse_connect': parameters.get('refuse_connect', False),
        'other_notify': parameters.get('other_notify', False),
        'drop_after': int(parameters.get('drop_after', 0)),
        'fd': None,
    })
    if not parameters.get('adapter', True):
        return
    bluez5.AddAdapter(mock, 'hci0', 'lq-test')
    adapter = mockobject.objects['/org/bluez/hci0']
    adapter.AddMethods(ADAPTER_IFACE, [('StartDiscovery', '', '', _start_discovery),
                                       ('StopDiscovery', '', '', _stop_discovery)])
